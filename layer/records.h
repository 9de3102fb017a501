// What the layer remembers of each instance and device it created.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "layer/dispatch_table.h"
#include "layer/enabled_api.h"
#include "layer/game_device.h"
#include "layer/instance_api.h"
#include "layer/swapchain_objects.h"

namespace kestrelune::layer {

// The device's record of the game's depth images: the depth hooks fill it
// and the generators read it, so the record only owns one.
class DepthTracker;
Owned<DepthTracker> makeDepthTracker();

// The GPU identity reported to the game instead of the real one.
struct GpuOverride {
    std::uint32_t vendorId = 0;
    std::uint32_t deviceId = 0;
    std::string name;  // never empty
};

// The next layer's instance functions come from the dispatch list
// (layer/dispatch_table.h), resolved when the instance was created.
struct InstanceRecord : InstanceDispatch {
    VkInstance instance = VK_NULL_HANDLE;
    PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;  // the next layer's
    bool hasSurfaceCapabilities2 = false;
    std::optional<GpuOverride> gpuOverride;
    // What the game's instance lets the layer call; device creation plans
    // its extensions for the lower of this version and the device's.
    InstanceApi api;
    // What the game itself enabled: the instance-level commands of the name
    // table are answered only within it.
    EnabledApi enabled;
    // The frame generation engine's own instance: passed through untouched,
    // never activated, reported or given extra extensions.
    bool engineInstance = false;
};

// The next layer's device functions come from the dispatch list
// (layer/dispatch_table.h), resolved when the device was created.
struct DeviceRecord : DeviceDispatch {
    DeviceRecord() = default;
    DeviceRecord(const DeviceRecord&) = delete;
    DeviceRecord& operator=(const DeviceRecord&) = delete;

    VkDevice device = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    InstanceRecord* instanceRecord = nullptr;  // null when the physical device was unknown
    // A device of the frame generation engine's own instance: the layer's
    // device commands pass it by (the command table answers with the next
    // layer's).
    bool belongsToEngine() const { return instanceRecord && instanceRecord->engineInstance; }
    PFN_vkGetDeviceProcAddr vkGetDeviceProcAddr = nullptr;  // the next layer's
    // What the game itself enabled: the device-level commands of the name
    // table are answered only within it.
    EnabledApi enabled;
    std::unordered_map<VkSwapchainKHR, SwapchainStats> swapchainStats;
    // Made with the record while KESTRELUNE_DEPTH is set, null otherwise;
    // never replaced, so a pointer to it lives as long as the device.
    Owned<DepthTracker> depthTracker;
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
