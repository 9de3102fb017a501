// The extensions and features the layer adds to a game's device so that it
// can share frames with the engine's device: memory and semaphores by file
// descriptor, timeline semaphores, host memory import where offered, and
// present timing where the driver offers all of it. Decided from a plain
// record of what the device offers (read by `readDeviceFacts`,
// layer/device_facts.h) and the game's own request; nothing here calls
// Vulkan.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/present_timing_decls.h"
#include "layer/device_chain.h"
#include "layer/enabled_api.h"

namespace kestrelune::layer {

// What the next layer says about a physical device, as far as the plan
// needs it. A feature reads false when it was not asked for.
struct DeviceFacts {
    bool queryable = false;  // the next layer answered every lookup the facts need
    std::uint32_t deviceApiVersion = 0;
    std::uint32_t instanceApiVersion = VK_API_VERSION_1_0;  // as the game's instance asked
    std::set<std::string> extensions;                       // offered by the device
    // The instance has the external memory and semaphore capabilities that a
    // device sharing frames needs beside it (core from Vulkan 1.1).
    bool instanceExternalCapabilities = false;
    bool timelineSemaphore = false;
    bool presentId2 = false;
    bool presentTiming = false;
    bool presentAtAbsoluteTime = false;
    bool presentAtRelativeTime = false;
};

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

// Fills `plan` for the game's `createInfo` on the device `facts` describe:
// the lower of the instance's and the device's version decides which
// extensions are needed. Present timing is planned only when asked for and
// the game presents (enables VK_KHR_swapchain). Leaves the plan unusable when
// the device cannot share frames, and never writes into the game's
// structures: a record of the game's chain is copied only when one of its
// flags must change.
void augmentDeviceCreateInfo(const DeviceFacts& facts, const VkDeviceCreateInfo& createInfo,
                             bool wantPresentTiming, DeviceExtensionPlan& plan);

}  // namespace kestrelune::layer
