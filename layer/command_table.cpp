#include "layer/command_table.h"

#include <array>
#include <cstring>
#include <mutex>

#include "layer/device.h"
#include "layer/environment.h"
#include "layer/forwarders.h"
#include "layer/guard.h"
#include "layer/instance.h"
#include "layer/queue.h"
#include "layer/registries.h"
#include "layer/surface_windows.h"

namespace kestrelune::layer {

std::atomic<PFN_vkGetInstanceProcAddr> nextInstanceLookup{nullptr};

namespace {

struct HookRow {
    const char* name;
    const char* alias;  // a second name answered by the same function, or null
    PFN_vkVoidFunction function;
};

template <class Fn>
PFN_vkVoidFunction asVoid(Fn* function) {
    return reinterpret_cast<PFN_vkVoidFunction>(function);
}

const std::array<HookRow, 37>& firstGroup() {
    static const std::array<HookRow, 37> rows{{
        {"vkCreateInstance", nullptr, asVoid(&vkCreateInstance)},
        {"vkDestroyInstance", nullptr, asVoid(&vkDestroyInstance)},
        {"vkCreateDevice", nullptr, asVoid(&vkCreateDevice)},
        {"vkDestroyDevice", nullptr, asVoid(&vkDestroyDevice)},
        {"vkCreateSwapchainKHR", nullptr, asVoid(&vkCreateSwapchainKHR)},
        {"vkDestroySwapchainKHR", nullptr, asVoid(&vkDestroySwapchainKHR)},
        {"vkQueuePresentKHR", nullptr, asVoid(&vkQueuePresentKHR)},
        {"vkGetDeviceQueue", nullptr, asVoid(&vkGetDeviceQueue)},
        {"vkGetDeviceQueue2", nullptr, asVoid(&vkGetDeviceQueue2)},
        {"vkGetSwapchainImagesKHR", nullptr, asVoid(&vkGetSwapchainImagesKHR)},
        {"vkGetPhysicalDeviceSurfaceCapabilitiesKHR", nullptr,
         asVoid(&vkGetPhysicalDeviceSurfaceCapabilitiesKHR)},
        {"vkGetPhysicalDeviceProperties", nullptr, asVoid(&vkGetPhysicalDeviceProperties)},
        {"vkGetPhysicalDeviceProperties2", "vkGetPhysicalDeviceProperties2KHR",
         asVoid(&vkGetPhysicalDeviceProperties2)},
        {"vkGetPhysicalDeviceSurfaceCapabilities2KHR", nullptr,
         asVoid(&vkGetPhysicalDeviceSurfaceCapabilities2KHR)},
        {"vkAcquireNextImageKHR", nullptr, asVoid(&vkAcquireNextImageKHR)},
        {"vkAcquireNextImage2KHR", nullptr, asVoid(&vkAcquireNextImage2KHR)},
        {"vkGetSwapchainStatusKHR", nullptr, asVoid(&vkGetSwapchainStatusKHR)},
        {"vkWaitForPresentKHR", nullptr, asVoid(&vkWaitForPresentKHR)},
        {"vkWaitForPresent2KHR", nullptr, asVoid(&vkWaitForPresent2KHR)},
        {"vkSetSwapchainPresentTimingQueueSizeEXT", nullptr,
         asVoid(&vkSetSwapchainPresentTimingQueueSizeEXT)},
        {"vkGetSwapchainTimingPropertiesEXT", nullptr, asVoid(&vkGetSwapchainTimingPropertiesEXT)},
        {"vkGetSwapchainTimeDomainPropertiesEXT", nullptr,
         asVoid(&vkGetSwapchainTimeDomainPropertiesEXT)},
        {"vkGetPastPresentationTimingEXT", nullptr, asVoid(&vkGetPastPresentationTimingEXT)},
        {"vkGetRefreshCycleDurationGOOGLE", nullptr, asVoid(&vkGetRefreshCycleDurationGOOGLE)},
        {"vkGetPastPresentationTimingGOOGLE", nullptr, asVoid(&vkGetPastPresentationTimingGOOGLE)},
        {"vkGetSwapchainCounterEXT", nullptr, asVoid(&vkGetSwapchainCounterEXT)},
        {"vkReleaseSwapchainImagesEXT", nullptr, asVoid(&vkReleaseSwapchainImagesEXT)},
        {"vkSetHdrMetadataEXT", nullptr, asVoid(&vkSetHdrMetadataEXT)},
        {"vkQueueSubmit", nullptr, asVoid(&vkQueueSubmit)},
        {"vkQueueSubmit2", nullptr, asVoid(&vkQueueSubmit2)},
        {"vkQueueSubmit2KHR", nullptr, asVoid(&vkQueueSubmit2KHR)},
        {"vkQueueBindSparse", nullptr, asVoid(&vkQueueBindSparse)},
        {"vkQueueWaitIdle", nullptr, asVoid(&vkQueueWaitIdle)},
        {"vkCreateXcbSurfaceKHR", nullptr, asVoid(&vkCreateXcbSurfaceKHR)},
        {"vkCreateXlibSurfaceKHR", nullptr, asVoid(&vkCreateXlibSurfaceKHR)},
        {"vkCreateWaylandSurfaceKHR", nullptr, asVoid(&vkCreateWaylandSurfaceKHR)},
        {"vkDestroySurfaceKHR", nullptr, asVoid(&vkDestroySurfaceKHR)},
    }};
    return rows;
}

const std::array<HookRow, 14>& depthGroup() {
    static const std::array<HookRow, 14> rows{{
        {"vkCreateImage", nullptr, asVoid(&vkCreateImage)},
        {"vkDestroyImage", nullptr, asVoid(&vkDestroyImage)},
        {"vkCreateImageView", nullptr, asVoid(&vkCreateImageView)},
        {"vkDestroyImageView", nullptr, asVoid(&vkDestroyImageView)},
        {"vkCreateRenderPass", nullptr, asVoid(&vkCreateRenderPass)},
        {"vkCreateRenderPass2", "vkCreateRenderPass2KHR", asVoid(&vkCreateRenderPass2)},
        {"vkDestroyRenderPass", nullptr, asVoid(&vkDestroyRenderPass)},
        {"vkCreateFramebuffer", nullptr, asVoid(&vkCreateFramebuffer)},
        {"vkDestroyFramebuffer", nullptr, asVoid(&vkDestroyFramebuffer)},
        {"vkCmdBeginRenderPass", nullptr, asVoid(&vkCmdBeginRenderPass)},
        {"vkCmdBeginRenderPass2", "vkCmdBeginRenderPass2KHR", asVoid(&vkCmdBeginRenderPass2)},
        {"vkCmdBeginRendering", "vkCmdBeginRenderingKHR", asVoid(&vkCmdBeginRendering)},
        {"vkCmdPipelineBarrier", nullptr, asVoid(&vkCmdPipelineBarrier)},
        {"vkCmdPipelineBarrier2", "vkCmdPipelineBarrier2KHR", asVoid(&vkCmdPipelineBarrier2)},
    }};
    return rows;
}

template <std::size_t N>
PFN_vkVoidFunction findIn(const std::array<HookRow, N>& rows, const char* name) {
    for (const HookRow& row : rows) {
        if (std::strcmp(row.name, name) == 0) return row.function;
        if (row.alias && std::strcmp(row.alias, name) == 0) return row.function;
    }
    return nullptr;
}

PFN_vkGetInstanceProcAddr nextLookupOfInstance(VkInstance instance) {
    std::lock_guard lock(registryMutex());
    auto& map = registries().instances;
    auto it = map.find(dispatchKey(instance));
    return it == map.end() ? nullptr : it->second->vkGetInstanceProcAddr;
}

PFN_vkGetDeviceProcAddr nextLookupOfDevice(VkDevice device) {
    DeviceRecord* record = findDevice(device);
    return record ? record->vkGetDeviceProcAddr : nullptr;
}

bool isOneOf(const char* name, std::initializer_list<const char*> names) {
    for (const char* candidate : names)
        if (std::strcmp(name, candidate) == 0) return true;
    return false;
}

}  // namespace

PFN_vkVoidFunction findHook(const char* name) {
    if (!name) return nullptr;
    if (auto hook = findIn(firstGroup(), name)) return hook;
    if (!depthTrackingEnabled()) return nullptr;
    return findIn(depthGroup(), name);
}

VkResult negotiateLoaderLayerInterfaceVersion(NegotiateLayerInterface* negotiate) {
    if (!negotiate || negotiate->sType != kNegotiateInterfaceStruct)
        return VK_ERROR_INITIALIZATION_FAILED;
    if (negotiate->loaderLayerInterfaceVersion > kLayerInterfaceVersion)
        negotiate->loaderLayerInterfaceVersion = kLayerInterfaceVersion;
    negotiate->pfnGetInstanceProcAddr = &vkGetInstanceProcAddr;
    negotiate->pfnGetDeviceProcAddr = &vkGetDeviceProcAddr;
    negotiate->pfnGetPhysicalDeviceProcAddr = nullptr;
    return VK_SUCCESS;
}

PFN_vkVoidFunction VKAPI_CALL vkGetInstanceProcAddr(VkInstance instance, const char* name) {
    return guardedValue<PFN_vkVoidFunction>("vkGetInstanceProcAddr", nullptr, [&] {
        if (!name) return PFN_vkVoidFunction{};
        if (std::strcmp(name, "vkGetInstanceProcAddr") == 0) return asVoid(&vkGetInstanceProcAddr);
        if (std::strcmp(name, "vkGetDeviceProcAddr") == 0) return asVoid(&vkGetDeviceProcAddr);
        if (auto hook = findHook(name)) return hook;
        if (!instance) return PFN_vkVoidFunction{};
        PFN_vkGetInstanceProcAddr next = nextLookupOfInstance(instance);
        return next ? next(instance, name) : PFN_vkVoidFunction{};
    });
}

PFN_vkVoidFunction VKAPI_CALL vkGetDeviceProcAddr(VkDevice device, const char* name) {
    return guardedValue<PFN_vkVoidFunction>("vkGetDeviceProcAddr", nullptr, [&] {
        if (!name) return PFN_vkVoidFunction{};
        if (std::strcmp(name, "vkGetDeviceProcAddr") == 0) return asVoid(&vkGetDeviceProcAddr);
        if (!isOneOf(name, {"vkCreateInstance", "vkDestroyInstance", "vkCreateDevice"})) {
            if (auto hook = findHook(name)) return hook;
        }
        PFN_vkGetDeviceProcAddr next = nextLookupOfDevice(device);
        return next ? next(device, name) : PFN_vkVoidFunction{};
    });
}

PFN_vkVoidFunction VKAPI_CALL nextInstanceProcAddr(VkInstance instance, const char* name) {
    return guardedValue<PFN_vkVoidFunction>("nextInstanceProcAddr", nullptr, [&] {
        if (!name) return PFN_vkVoidFunction{};
        PFN_vkGetInstanceProcAddr next = nullptr;
        {
            std::lock_guard lock(registryMutex());
            auto& map = registries().instances;
            auto it = map.find(dispatchKey(instance));
            if (it == map.end()) return PFN_vkVoidFunction{};
            const InstanceRecord& record = *it->second;
            // The surface commands the layer itself calls were resolved at
            // creation; the loader's last link would now answer with this
            // layer's own hooks.
            if (std::strcmp(name, "vkCreateXcbSurfaceKHR") == 0)
                return record.vkCreateXcbSurfaceKHR;
            if (std::strcmp(name, "vkCreateXlibSurfaceKHR") == 0)
                return record.vkCreateXlibSurfaceKHR;
            if (std::strcmp(name, "vkCreateWaylandSurfaceKHR") == 0)
                return record.vkCreateWaylandSurfaceKHR;
            if (std::strcmp(name, "vkDestroySurfaceKHR") == 0)
                return reinterpret_cast<PFN_vkVoidFunction>(record.vkDestroySurfaceKHR);
            next = record.vkGetInstanceProcAddr;
        }
        return next ? next(instance, name) : PFN_vkVoidFunction{};
    });
}

}  // namespace kestrelune::layer
