// The extensions and features the layer adds to a game's device so that it
// can share frames with the engine's device: memory and semaphores by file
// descriptor, timeline semaphores, host memory import where offered, and
// present timing where the driver offers all of it.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <vector>

#include "engine/present_timing_decls.h"
#include "layer/device_chain.h"
#include "layer/instance_api.h"

namespace kestrelune::layer {

inline constexpr const char* kExternalMemoryFd = "VK_KHR_external_memory_fd";
inline constexpr const char* kExternalSemaphoreFd = "VK_KHR_external_semaphore_fd";
inline constexpr const char* kExternalMemory = "VK_KHR_external_memory";
inline constexpr const char* kExternalSemaphore = "VK_KHR_external_semaphore";
inline constexpr const char* kTimelineSemaphore = "VK_KHR_timeline_semaphore";
inline constexpr const char* kExternalMemoryHost = "VK_EXT_external_memory_host";
inline constexpr const char* kPresentTiming = "VK_EXT_present_timing";
inline constexpr const char* kPresentId2 = "VK_KHR_present_id2";
inline constexpr const char* kCalibratedTimestampsKhr = "VK_KHR_calibrated_timestamps";
inline constexpr const char* kCalibratedTimestampsExt = "VK_EXT_calibrated_timestamps";

// One request for the game's device. It points into itself, so it stays
// where it was made.
struct DeviceExtensionPlan {
    DeviceExtensionPlan() { clear(); }
    DeviceExtensionPlan(const DeviceExtensionPlan&) = delete;
    DeviceExtensionPlan& operator=(const DeviceExtensionPlan&) = delete;

    // Back to an empty, unusable plan.
    void clear();

    std::vector<const char*> extensions;  // the game's, then the added ones
    VkPhysicalDeviceTimelineSemaphoreFeatures timelineFeatures{};
    VkPhysicalDevicePresentTimingFeaturesEXT presentTimingFeatures{};
    VkPhysicalDevicePresentId2FeaturesKHR presentId2Features{};
    VkDeviceCreateInfo createInfo{};  // the game's, with the list and chain above
    bool usable = false;
    bool hostMemoryImport = false;
    bool presentTiming = false;
    ChainCopies chainCopies;  // the game's chain nodes this plan changes, copied
};

// Fills `plan` for the game's `createInfo` on `physicalDevice`, whose
// instance is described by `api`: the lower of its version and the device's
// decides which extensions are needed. Leaves the plan
// unusable when the device cannot share frames, and never writes into the
// game's structures.
void augmentDeviceCreateInfo(VkPhysicalDevice physicalDevice, const VkDeviceCreateInfo& createInfo,
                             PFN_vkGetInstanceProcAddr nextGetInstanceProcAddr, VkInstance instance,
                             const InstanceApi& api, DeviceExtensionPlan& plan,
                             bool wantPresentTiming);

}  // namespace kestrelune::layer
