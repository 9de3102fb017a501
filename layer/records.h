// What the layer remembers of each instance and device it created.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "layer/game_device.h"
#include "layer/instance_api.h"
#include "layer/swapchain_objects.h"

namespace kestrelune::layer {

// The GPU identity reported to the game instead of the real one.
struct GpuOverride {
    std::uint32_t vendorId = 0;
    std::uint32_t deviceId = 0;
    std::string name;  // never empty
};

struct InstanceRecord {
    VkInstance instance = VK_NULL_HANDLE;
    PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;  // the next layer's
    PFN_vkDestroyInstance vkDestroyInstance = nullptr;
    PFN_vkGetPhysicalDeviceSurfacePresentModesKHR vkGetPhysicalDeviceSurfacePresentModesKHR =
        nullptr;
    PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR vkGetPhysicalDeviceSurfaceCapabilitiesKHR =
        nullptr;
    PFN_vkGetPhysicalDeviceSurfaceCapabilities2KHR vkGetPhysicalDeviceSurfaceCapabilities2KHR =
        nullptr;
    bool hasSurfaceCapabilities2 = false;
    // The core or the KHR function, whichever the instance may call; null
    // when it may call neither.
    PFN_vkGetPhysicalDeviceProperties2 vkGetPhysicalDeviceProperties2 = nullptr;
    PFN_vkGetPhysicalDeviceProperties vkGetPhysicalDeviceProperties = nullptr;
    std::optional<GpuOverride> gpuOverride;
    PFN_vkGetPhysicalDeviceMemoryProperties vkGetPhysicalDeviceMemoryProperties = nullptr;
    PFN_vkGetPhysicalDeviceFormatProperties vkGetPhysicalDeviceFormatProperties = nullptr;
    // The next layer's surface commands, resolved while the instance is
    // created: asked later, the loader's last link answers with the top of
    // the chain, which is this layer again.
    PFN_vkVoidFunction vkCreateXcbSurfaceKHR = nullptr;
    PFN_vkVoidFunction vkCreateXlibSurfaceKHR = nullptr;
    PFN_vkVoidFunction vkCreateWaylandSurfaceKHR = nullptr;
    PFN_vkDestroySurfaceKHR vkDestroySurfaceKHR = nullptr;
    // What the game's instance lets the layer call; device creation plans
    // its extensions for the lower of this version and the device's.
    InstanceApi api;
    // The frame generation engine's own instance: passed through untouched,
    // never activated, reported or given extra extensions.
    bool engineInstance = false;
};

struct DeviceRecord {
    DeviceRecord() = default;
    DeviceRecord(const DeviceRecord&) = delete;
    DeviceRecord& operator=(const DeviceRecord&) = delete;

    VkDevice device = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    InstanceRecord* instanceRecord = nullptr;  // null when the physical device was unknown
    PFN_vkGetDeviceProcAddr vkGetDeviceProcAddr = nullptr;  // the next layer's
    PFN_vkDestroyDevice vkDestroyDevice = nullptr;
    PFN_vkCreateSwapchainKHR vkCreateSwapchainKHR = nullptr;
    PFN_vkDestroySwapchainKHR vkDestroySwapchainKHR = nullptr;
    PFN_vkGetSwapchainImagesKHR vkGetSwapchainImagesKHR = nullptr;
    PFN_vkQueuePresentKHR vkQueuePresentKHR = nullptr;
    PFN_vkGetDeviceQueue vkGetDeviceQueue = nullptr;
    PFN_vkGetDeviceQueue2 vkGetDeviceQueue2 = nullptr;
    std::unordered_map<VkSwapchainKHR, SwapchainStats> swapchainStats;
    // Members from here to remoteSwapchains are destroyed in reverse order:
    // the swapchain objects go before the GameDevice they use.
    std::unique_ptr<GameDevice> gameDevice;
    std::unordered_map<VkSwapchainKHR, Owned<Generator>> generators;
    std::unordered_map<VkSwapchainKHR, Owned<Upscaler>> upscalers;
    std::unordered_map<VkSwapchainKHR, Owned<ClipRecorder>> recorders;
    std::unordered_set<VkSwapchainKHR> recordingRefused;
    // Keyed by the handle the game holds: the object's address.
    std::unordered_map<VkSwapchainKHR, Owned<RemoteSwapchain>> remoteSwapchains;
    PFN_vkGetSwapchainImagesKHR forwardGetSwapchainImagesKHR = nullptr;
    PFN_vkAcquireNextImageKHR vkAcquireNextImageKHR = nullptr;
    PFN_vkAcquireNextImage2KHR vkAcquireNextImage2KHR = nullptr;
    PFN_vkGetSwapchainStatusKHR vkGetSwapchainStatusKHR = nullptr;
    PFN_vkWaitForPresentKHR vkWaitForPresentKHR = nullptr;
    PFN_vkReleaseSwapchainImagesEXT vkReleaseSwapchainImagesEXT = nullptr;
    PFN_vkSetHdrMetadataEXT vkSetHdrMetadataEXT = nullptr;
    PFN_vkQueueSubmit vkQueueSubmit = nullptr;
    PFN_vkQueueSubmit2 vkQueueSubmit2 = nullptr;
    PFN_vkQueueSubmit2KHR vkQueueSubmit2KHR = nullptr;
    PFN_vkQueueBindSparse vkQueueBindSparse = nullptr;
    PFN_vkQueueWaitIdle vkQueueWaitIdle = nullptr;
    VkQueue firstQueue = VK_NULL_HANDLE;
    VkQueue lastPresentQueue = VK_NULL_HANDLE;

    // Destroys the swapchain objects in device-teardown order: generators,
    // upscalers, then the remote swapchains (each stopping its worker).
    void destroySwapchainObjects();
    // For a process that is exiting: stops the swapchain objects' threads and
    // lets go of them without a Vulkan call.
    void abandonSwapchainObjects() noexcept;
};

}  // namespace kestrelune::layer
