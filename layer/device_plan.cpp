#include "layer/device_plan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kestrelune::layer {

namespace {

bool sameText(const char* a, const char* b) {
    return std::strcmp(a, b) == 0;
}

bool named(const VkDeviceCreateInfo& info, const char* name) {
    return std::any_of(info.ppEnabledExtensionNames,
                       info.ppEnabledExtensionNames + info.enabledExtensionCount,
                       [&](const char* have) { return sameText(have, name); });
}

// Some of these types are newer than the installed enumeration, hence the
// wider integer to switch on.
std::int64_t typeOf(const VkBaseInStructure& node) {
    return static_cast<std::int64_t>(node.sType);
}

constexpr std::int64_t kVulkan12Type = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
constexpr std::int64_t kTimelineType =
    VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES;
constexpr std::int64_t kPresentTimingType =
    VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_TIMING_FEATURES_EXT;
constexpr std::int64_t kPresentId2Type =
    VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_2_FEATURES_KHR;

// The flag of a feature record that the plan needs on, or null for a record
// the plan has no business with.
const VkBool32* neededFlag(const VkBaseInStructure& node, bool presentTiming) {
    switch (typeOf(node)) {
        case kVulkan12Type:
            return &reinterpret_cast<const VkPhysicalDeviceVulkan12Features&>(node)
                        .timelineSemaphore;
        case kTimelineType:
            return &reinterpret_cast<const VkPhysicalDeviceTimelineSemaphoreFeatures&>(node)
                        .timelineSemaphore;
        case kPresentTimingType:
            if (!presentTiming) return nullptr;
            return &reinterpret_cast<const VkPhysicalDevicePresentTimingFeaturesEXT&>(node)
                        .presentTiming;
        case kPresentId2Type:
            if (!presentTiming) return nullptr;
            return &reinterpret_cast<const VkPhysicalDevicePresentId2FeaturesKHR&>(node).presentId2;
        default:
            return nullptr;
    }
}

struct Additions {
    std::vector<const char*> extensions;
    bool hostMemoryImport = false;
    bool presentTiming = false;
};

// The extensions to add, or false when the device cannot share frames.
bool chooseExtensions(const DeviceFacts& facts, bool presentTimingWanted, Additions& out) {
    if (!facts.queryable) return false;
    auto offers = [&](const char* name) { return facts.extensions.count(name) != 0; };
    // A game with an older instance reaches the promoted functionality only
    // through the extensions, whatever the device offers.
    const std::uint32_t apiVersion = std::min(facts.deviceApiVersion, facts.instanceApiVersion);

    std::vector<const char*>& added = out.extensions;
    added = {kExternalMemoryFd, kExternalSemaphoreFd};
    if (apiVersion < VK_API_VERSION_1_1) {
        // Before 1.1 the instance must carry the matching capabilities, and
        // imports into dedicated allocations need their own extensions.
        if (!facts.instanceExternalCapabilities) return false;
        added.push_back(kExternalMemory);
        added.push_back(kExternalSemaphore);
        added.push_back(kMemoryRequirements2);
        added.push_back(kDedicatedAllocation);
    }
    if (apiVersion < VK_API_VERSION_1_2 || offers(kTimelineSemaphore))
        added.push_back(kTimelineSemaphore);
    for (const char* name : added)
        if (!offers(name)) return false;
    if (!facts.timelineSemaphore) return false;

    if (offers(kExternalMemoryHost)) {
        added.push_back(kExternalMemoryHost);
        out.hostMemoryImport = true;
    }

    if (presentTimingWanted) {
        const char* calibrated = offers(kCalibratedTimestampsKhr)   ? kCalibratedTimestampsKhr
                                 : offers(kCalibratedTimestampsExt) ? kCalibratedTimestampsExt
                                                                    : nullptr;
        if (calibrated && offers(kPresentTiming) && offers(kPresentId2) && facts.presentId2 &&
            facts.presentTiming) {
            added.push_back(kPresentTiming);
            added.push_back(kPresentId2);
            added.push_back(calibrated);
            out.presentTiming = true;
        }
    }
    return true;
}

}  // namespace

void DeviceExtensionPlan::clear() {
    extensions.clear();
    timelineFeatures = {};
    timelineFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES;
    presentTimingFeatures = {};
    presentTimingFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_TIMING_FEATURES_EXT;
    presentId2Features = {};
    presentId2Features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_2_FEATURES_KHR;
    createInfo = {};
    usable = false;
    hostMemoryImport = false;
    presentTiming = false;
    chainCopies.clear();
}

void augmentDeviceCreateInfo(const DeviceFacts& facts, const VkDeviceCreateInfo& gameInfo,
                             bool wantPresentTiming, DeviceExtensionPlan& plan) {
    plan.createInfo = gameInfo;
    plan.extensions.assign(gameInfo.ppEnabledExtensionNames,
                           gameInfo.ppEnabledExtensionNames + gameInfo.enabledExtensionCount);

    // Present-id-2 and present timing build on VK_KHR_swapchain and may not
    // be enabled without it; a headless or compute device has nothing to time.
    Additions additions;
    if (!chooseExtensions(facts, wantPresentTiming && named(gameInfo, kSwapchain), additions))
        return;

    // The game's feature records keep their place: only one whose flag is
    // still off is copied, with the records in front of it, so a record type
    // newer than the layer matters only when it sits in front of one of those.
    bool hasTimeline = false, hasPresentTiming = false, hasPresentId2 = false;
    for (auto* node = static_cast<const VkBaseInStructure*>(gameInfo.pNext); node;
         node = node->pNext) {
        const std::int64_t type = typeOf(*node);
        hasTimeline |= type == kVulkan12Type || type == kTimelineType;
        hasPresentTiming |= type == kPresentTimingType;
        hasPresentId2 |= type == kPresentId2Type;
    }
    const bool presentTiming = additions.presentTiming;
    auto chain = copyChainForEdit(
        gameInfo.pNext,
        [&](const VkBaseInStructure& node) {
            const VkBool32* flag = neededFlag(node, presentTiming);
            return flag && !*flag;
        },
        plan.chainCopies);
    if (!chain) return;
    // The editable nodes are the plan's own copies.
    for (VkBaseOutStructure* node : chain->editable)
        if (const VkBool32* flag =
                neededFlag(*reinterpret_cast<const VkBaseInStructure*>(node), presentTiming))
            *const_cast<VkBool32*>(flag) = VK_TRUE;

    for (const char* name : additions.extensions) {
        const bool already = std::any_of(plan.extensions.begin(), plan.extensions.end(),
                                         [&](const char* have) { return sameText(have, name); });
        if (!already) plan.extensions.push_back(name);
    }
    plan.createInfo.enabledExtensionCount = static_cast<std::uint32_t>(plan.extensions.size());
    plan.createInfo.ppEnabledExtensionNames = plan.extensions.data();

    const void* head = chain->head;
    if (!hasTimeline) {
        plan.timelineFeatures.timelineSemaphore = VK_TRUE;
        plan.timelineFeatures.pNext = const_cast<void*>(head);
        head = &plan.timelineFeatures;
    }
    if (presentTiming) {
        plan.presentTimingFeatures.presentTiming = VK_TRUE;
        plan.presentTimingFeatures.presentAtAbsoluteTime = facts.presentAtAbsoluteTime;
        plan.presentTimingFeatures.presentAtRelativeTime = facts.presentAtRelativeTime;
        plan.presentId2Features.presentId2 = VK_TRUE;
        if (!hasPresentId2) {
            plan.presentId2Features.pNext = const_cast<void*>(head);
            head = &plan.presentId2Features;
        }
        if (!hasPresentTiming) {
            plan.presentTimingFeatures.pNext = const_cast<void*>(head);
            head = &plan.presentTimingFeatures;
        }
    }
    plan.createInfo.pNext = head;
    plan.hostMemoryImport = additions.hostMemoryImport;
    plan.presentTiming = presentTiming;
    plan.usable = true;
}

}  // namespace kestrelune::layer
