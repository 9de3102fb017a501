#include "layer/instance.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "layer/command_table.h"
#include "layer/environment.h"
#include "layer/exit_cleanup.h"
#include "layer/gpu_override.h"
#include "layer/guard.h"
#include "layer/hook_endpoint.h"
#include "layer/loader_interface.h"
#include "layer/process_name.h"
#include "layer/registries.h"
#include "layer/settings.h"

namespace kestrelune::layer {

namespace {

constexpr const char* kSurfaceCapabilities2 = "VK_KHR_get_surface_capabilities2";

bool sameText(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}

template <class Fn>
Fn lookup(PFN_vkGetInstanceProcAddr next, VkInstance instance, const char* name) {
    return reinterpret_cast<Fn>(next(instance, name));
}

std::unique_ptr<InstanceRecord> describeInstance(VkInstance instance,
                                                 PFN_vkGetInstanceProcAddr next,
                                                 const InstanceApi& api) {
    auto record = std::make_unique<InstanceRecord>();
    record->instance = instance;
    record->api = api;
    record->vkGetInstanceProcAddr = next;
    record->vkDestroyInstance = lookup<PFN_vkDestroyInstance>(next, instance, "vkDestroyInstance");
    record->vkGetPhysicalDeviceSurfacePresentModesKHR =
        lookup<PFN_vkGetPhysicalDeviceSurfacePresentModesKHR>(
            next, instance, "vkGetPhysicalDeviceSurfacePresentModesKHR");
    record->vkGetPhysicalDeviceSurfaceCapabilitiesKHR =
        lookup<PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR>(
            next, instance, "vkGetPhysicalDeviceSurfaceCapabilitiesKHR");
    record->vkGetPhysicalDeviceSurfaceCapabilities2KHR =
        lookup<PFN_vkGetPhysicalDeviceSurfaceCapabilities2KHR>(
            next, instance, "vkGetPhysicalDeviceSurfaceCapabilities2KHR");
    record->vkGetPhysicalDeviceMemoryProperties = lookup<PFN_vkGetPhysicalDeviceMemoryProperties>(
        next, instance, "vkGetPhysicalDeviceMemoryProperties");
    record->vkGetPhysicalDeviceFormatProperties = lookup<PFN_vkGetPhysicalDeviceFormatProperties>(
        next, instance, "vkGetPhysicalDeviceFormatProperties");
    // A layer below may answer the core name even where the instance may
    // not call it, so the name follows the instance's version.
    if (const char* name = properties2FunctionName(api, "vkGetPhysicalDeviceProperties2",
                                                   "vkGetPhysicalDeviceProperties2KHR")) {
        record->vkGetPhysicalDeviceProperties2 =
            lookup<PFN_vkGetPhysicalDeviceProperties2>(next, instance, name);
    }
    if (!record->vkGetPhysicalDeviceProperties2 && api.properties2Extension) {
        record->vkGetPhysicalDeviceProperties2 = lookup<PFN_vkGetPhysicalDeviceProperties2>(
            next, instance, "vkGetPhysicalDeviceProperties2KHR");
    }
    record->vkGetPhysicalDeviceProperties =
        lookup<PFN_vkGetPhysicalDeviceProperties>(next, instance, "vkGetPhysicalDeviceProperties");
    record->vkCreateXcbSurfaceKHR = next(instance, "vkCreateXcbSurfaceKHR");
    record->vkCreateXlibSurfaceKHR = next(instance, "vkCreateXlibSurfaceKHR");
    record->vkCreateWaylandSurfaceKHR = next(instance, "vkCreateWaylandSurfaceKHR");
    record->vkDestroySurfaceKHR =
        lookup<PFN_vkDestroySurfaceKHR>(next, instance, "vkDestroySurfaceKHR");
    return record;
}

// The physical devices of `instance` as the next layer lists them.
std::vector<VkPhysicalDevice> listPhysicalDevices(VkInstance instance,
                                                  PFN_vkEnumeratePhysicalDevices enumerate) {
    if (!enumerate) return {};
    std::uint32_t count = 0;
    enumerate(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count, VK_NULL_HANDLE);
    if (count > 0) enumerate(instance, &count, devices.data());
    devices.resize(std::min<std::size_t>(count, devices.size()));
    return devices;
}

// Registers the created instance and, at the first instance of this load,
// fills the process-wide settings. Returns with nothing registered when it
// throws.
void registerInstance(std::unique_ptr<InstanceRecord> fresh, PFN_vkGetInstanceProcAddr next) {
    VkInstance instance = fresh->instance;
    void* key = dispatchKey(instance);
    auto enumerate =
        lookup<PFN_vkEnumeratePhysicalDevices>(next, instance, "vkEnumeratePhysicalDevices");
    const bool engine = fresh->engineInstance;

    std::lock_guard lock(registryMutex());
    Registries& all = registries();
    try {
        auto& slot = all.instances[key];
        // A record left under a reused key is overwritten in place, so the
        // physical devices that point at it stay valid.
        if (slot)
            *slot = std::move(*fresh);
        else
            slot = std::move(fresh);
        InstanceRecord* record = slot.get();
        for (VkPhysicalDevice physicalDevice : listPhysicalDevices(instance, enumerate)) {
            if (physicalDevice) all.physicalDevices[physicalDevice] = record;
        }
    } catch (...) {
        auto it = all.instances.find(key);
        if (it != all.instances.end()) {
            std::erase_if(all.physicalDevices,
                          [&](const auto& entry) { return entry.second == it->second.get(); });
            all.instances.erase(it);
        }
        throw;
    }

    nextInstanceLookup.store(&nextInstanceProcAddr);
    if (engine) return;
    // The instance is registered and usable now; trouble with the profile
    // must not take it away from the game.
    guardedVoid("vkCreateInstance", [] {
        LayerSettings& s = settings();
        std::lock_guard settingsLock(s.mutex);
        if (s.initialised) return;
        s.initialised = true;
        s.programName = processName();
        s.pid = ::getpid();
        if (envIsOne("KESTRELUNE")) {
            s.active = true;
            applyProfile("auto");
        }
    });
    guardedVoid("vkCreateInstance", [] { registerHookFileCleanup(); });
}

VkResult createInstance(const VkInstanceCreateInfo* createInfo,
                        const VkAllocationCallbacks* allocator, VkInstance* instance) {
    if (!createInfo) return VK_ERROR_INITIALIZATION_FAILED;
    auto* link = findLinkRecord<LayerInstanceCreateInfo>(
        createInfo->pNext, VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO, kLayerLinkInfo);
    if (!link || !link->u.pLayerInfo || !link->u.pLayerInfo->pfnNextGetInstanceProcAddr)
        return VK_ERROR_INITIALIZATION_FAILED;
    PFN_vkGetInstanceProcAddr next = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    LayerInstanceLink* afterUs = link->u.pLayerInfo->pNext;
    link->u.pLayerInfo = afterUs;
    auto nextCreate = lookup<PFN_vkCreateInstance>(next, VK_NULL_HANDLE, "vkCreateInstance");
    if (!nextCreate) return VK_ERROR_EXTENSION_NOT_PRESENT;

    // The layer below advances the link as it passes the call on; every
    // attempt must start from the link that follows this layer.
    auto attempt = [&](const VkInstanceCreateInfo* info) {
        link->u.pLayerInfo = afterUs;
        return nextCreate(info, allocator, instance);
    };

    const bool engine = isEngineInstance(*createInfo);
    std::vector<const char*> extensions(
        createInfo->ppEnabledExtensionNames,
        createInfo->ppEnabledExtensionNames + createInfo->enabledExtensionCount);
    bool hasSurfaceCapabilities2 =
        std::any_of(extensions.begin(), extensions.end(),
                    [](const char* name) { return sameText(name, kSurfaceCapabilities2); });
    VkResult result;
    if (engine || hasSurfaceCapabilities2) {
        result = attempt(createInfo);
    } else {
        extensions.push_back(kSurfaceCapabilities2);
        hasSurfaceCapabilities2 = true;
        VkInstanceCreateInfo copy = *createInfo;
        copy.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
        copy.ppEnabledExtensionNames = extensions.data();
        result = attempt(&copy);
        if (result != VK_SUCCESS) {
            result = attempt(createInfo);
            hasSurfaceCapabilities2 = false;
        }
    }
    if (result != VK_SUCCESS) return result;

    try {
        auto record = describeInstance(*instance, next, instanceApiOf(*createInfo));
        record->hasSurfaceCapabilities2 = hasSurfaceCapabilities2;
        record->engineInstance = engine;
        if (!engine) record->gpuOverride = decideGpuOverride(processName());
        registerInstance(std::move(record), next);
    } catch (...) {
        // Hand no instance to the game that the layer cannot serve.
        if (auto destroy = lookup<PFN_vkDestroyInstance>(next, *instance, "vkDestroyInstance"))
            destroy(*instance, allocator);
        *instance = VK_NULL_HANDLE;
        throw;
    }
    return VK_SUCCESS;
}

template <class Properties>
void queryWithOverride(const char* entry, VkPhysicalDevice physicalDevice, Properties* properties) {
    guardedVoid(entry, [&] {
        InstanceRecord* record = findInstanceOfPhysicalDevice(physicalDevice);
        if (!record) return;
        if constexpr (std::is_same_v<Properties, VkPhysicalDeviceProperties>) {
            if (!record->vkGetPhysicalDeviceProperties) return;
            record->vkGetPhysicalDeviceProperties(physicalDevice, properties);
            if (record->gpuOverride && properties)
                applyGpuOverride(*properties, *record->gpuOverride);
        } else {
            if (!record->vkGetPhysicalDeviceProperties2) return;
            record->vkGetPhysicalDeviceProperties2(physicalDevice, properties);
            if (record->gpuOverride && properties)
                applyGpuOverride(properties->properties, *record->gpuOverride);
        }
    });
}

}  // namespace

bool isEngineInstance(const VkInstanceCreateInfo& createInfo) {
    const VkApplicationInfo* app = createInfo.pApplicationInfo;
    return app && sameText(app->pApplicationName, kEngineApplicationName) &&
           sameText(app->pEngineName, kEngineEngineName);
}

VkResult VKAPI_CALL vkCreateInstance(const VkInstanceCreateInfo* createInfo,
                                     const VkAllocationCallbacks* allocator, VkInstance* instance) {
    return guardedResult("vkCreateInstance", VK_ERROR_INITIALIZATION_FAILED,
                         [&] { return createInstance(createInfo, allocator, instance); });
}

void VKAPI_CALL vkDestroyInstance(VkInstance instance, const VkAllocationCallbacks* allocator) {
    guardedVoid("vkDestroyInstance", [&] {
        PFN_vkDestroyInstance destroy = nullptr;
        {
            std::lock_guard lock(registryMutex());
            Registries& all = registries();
            auto it = all.instances.find(dispatchKey(instance));
            if (it == all.instances.end()) return;
            destroy = it->second->vkDestroyInstance;
            InstanceRecord* record = it->second.get();
            std::erase_if(all.physicalDevices,
                          [&](const auto& entry) { return entry.second == record; });
            all.instances.erase(it);
        }
        if (destroy) destroy(instance, allocator);
    });
}

void VKAPI_CALL vkGetPhysicalDeviceProperties(VkPhysicalDevice physicalDevice,
                                              VkPhysicalDeviceProperties* properties) {
    queryWithOverride("vkGetPhysicalDeviceProperties", physicalDevice, properties);
}

void VKAPI_CALL vkGetPhysicalDeviceProperties2(VkPhysicalDevice physicalDevice,
                                               VkPhysicalDeviceProperties2* properties) {
    queryWithOverride("vkGetPhysicalDeviceProperties2", physicalDevice, properties);
}

}  // namespace kestrelune::layer
