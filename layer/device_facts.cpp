/*
 * Collects what a physical device offers: the instance's version and external-capability support,
 * the device's extensions, and, through one vkGetPhysicalDeviceFeatures2 call, its
 * timeline-semaphore and present-timing features.
 */
#include "layer/device_facts.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/vk_enumerate.h"

namespace kestrelune::layer {

DeviceFacts readDeviceFacts(VkPhysicalDevice physicalDevice,
                            std::optional<std::uint32_t> physicalDeviceVersion,
                            const InstanceDispatch& dispatch, const InstanceApi& api) {
    DeviceFacts facts;
    facts.instanceApiVersion = api.version;
    // True from instance version 1.1, or with the instance's externalCapabilities flag.
    facts.instanceExternalCapabilities =
        api.version >= VK_API_VERSION_1_1 || api.externalCapabilities;
    auto enumerate = dispatch.vkEnumerateDeviceExtensionProperties;
    auto getFeatures2 = dispatch.vkGetPhysicalDeviceFeatures2;
    // Any missing piece returns with queryable false and every device field at its default.
    if (!enumerate || !physicalDeviceVersion || !getFeatures2) return facts;
    facts.queryable = true;

    facts.deviceApiVersion = *physicalDeviceVersion;
    for (const VkExtensionProperties& offered :
         enumerateVulkan<VkExtensionProperties>(enumerate, physicalDevice, nullptr))
        facts.extensions.insert(offered.extensionName);
    auto offers = [&](const char* name) { return facts.extensions.count(name) != 0; };

    // A record may be chained into the query only where the device declares
    // it: timelines from Vulkan 1.2 (as the game's instance sees the device)
    // or by extension, present timing by its two extensions.
    const std::uint32_t apiVersion = std::min(facts.deviceApiVersion, facts.instanceApiVersion);
    const bool timelineDeclared = apiVersion >= VK_API_VERSION_1_2 || offers(kTimelineSemaphore);
    const bool presentDeclared = offers(kPresentTiming) && offers(kPresentId2);

    VkPhysicalDeviceTimelineSemaphoreFeatures timeline{};
    timeline.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES;
    VkPhysicalDevicePresentTimingFeaturesEXT timing{};
    timing.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_TIMING_FEATURES_EXT;
    VkPhysicalDevicePresentId2FeaturesKHR id2{};
    id2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_2_FEATURES_KHR;
    VkPhysicalDeviceFeatures2 query{};
    query.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    void** tail = &query.pNext;
    if (timelineDeclared) {
        *tail = &timeline;
        tail = &timeline.pNext;
    }
    // id2 links straight to timing, so the two are chained together or not at all.
    if (presentDeclared) {
        *tail = &id2;
        id2.pNext = &timing;
    }
    // With nothing to chain, the call is skipped. Structures left out of the chain stay zeroed, so
    // their fields read as false.
    if (!timelineDeclared && !presentDeclared) return facts;
    getFeatures2(physicalDevice, &query);
    facts.timelineSemaphore = timeline.timelineSemaphore;
    facts.presentId2 = id2.presentId2;
    facts.presentTiming = timing.presentTiming;
    facts.presentAtAbsoluteTime = timing.presentAtAbsoluteTime;
    facts.presentAtRelativeTime = timing.presentAtRelativeTime;
    return facts;
}

}  // namespace kestrelune::layer
