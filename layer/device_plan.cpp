#include "layer/device_plan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace kestrelune::layer {

namespace {

bool sameText(const char* a, const char* b) {
    return std::strcmp(a, b) == 0;
}

template <class Fn>
Fn lookup(PFN_vkGetInstanceProcAddr next, VkInstance instance, const char* name) {
    return reinterpret_cast<Fn>(next(instance, name));
}

std::vector<VkExtensionProperties> deviceExtensions(
    VkPhysicalDevice physicalDevice, PFN_vkEnumerateDeviceExtensionProperties enumerate) {
    std::vector<VkExtensionProperties> list;
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::uint32_t count = 0;
        if (enumerate(physicalDevice, nullptr, &count, nullptr) != VK_SUCCESS) return {};
        list.resize(count);
        VkResult result = enumerate(physicalDevice, nullptr, &count, list.data());
        list.resize(std::min<std::size_t>(count, list.size()));
        if (result != VK_INCOMPLETE)
            return result == VK_SUCCESS ? list : std::vector<VkExtensionProperties>{};
    }
    return {};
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

void augmentDeviceCreateInfo(VkPhysicalDevice physicalDevice, const VkDeviceCreateInfo& gameInfo,
                             PFN_vkGetInstanceProcAddr next, VkInstance instance,
                             const InstanceApi& api, DeviceExtensionPlan& plan,
                             bool wantPresentTiming) {
    plan.createInfo = gameInfo;
    plan.extensions.assign(gameInfo.ppEnabledExtensionNames,
                           gameInfo.ppEnabledExtensionNames + gameInfo.enabledExtensionCount);

    auto enumerate = lookup<PFN_vkEnumerateDeviceExtensionProperties>(
        next, instance, "vkEnumerateDeviceExtensionProperties");
    auto getProperties =
        lookup<PFN_vkGetPhysicalDeviceProperties>(next, instance, "vkGetPhysicalDeviceProperties");
    PFN_vkGetPhysicalDeviceFeatures2 getFeatures2 = nullptr;
    if (const char* name = properties2FunctionName(api, "vkGetPhysicalDeviceFeatures2",
                                                   "vkGetPhysicalDeviceFeatures2KHR"))
        getFeatures2 = lookup<PFN_vkGetPhysicalDeviceFeatures2>(next, instance, name);
    if (!getFeatures2 && api.properties2Extension) {
        getFeatures2 = lookup<PFN_vkGetPhysicalDeviceFeatures2>(next, instance,
                                                                "vkGetPhysicalDeviceFeatures2KHR");
    }
    if (!enumerate || !getProperties || !getFeatures2) return;

    VkPhysicalDeviceProperties properties{};
    getProperties(physicalDevice, &properties);
    // A game with an older instance reaches the promoted functionality only
    // through the extensions, whatever the device offers.
    const std::uint32_t apiVersion = std::min(properties.apiVersion, api.version);
    const auto offered = deviceExtensions(physicalDevice, enumerate);
    auto offers = [&](const char* name) {
        return std::any_of(offered.begin(), offered.end(), [&](const VkExtensionProperties& e) {
            return sameText(e.extensionName, name);
        });
    };

    std::vector<const char*> added{kExternalMemoryFd, kExternalSemaphoreFd};
    if (apiVersion < VK_API_VERSION_1_1) {
        added.push_back(kExternalMemory);
        added.push_back(kExternalSemaphore);
    }
    if (apiVersion < VK_API_VERSION_1_2 || offers(kTimelineSemaphore))
        added.push_back(kTimelineSemaphore);
    for (const char* name : added)
        if (!offers(name)) return;

    VkPhysicalDeviceTimelineSemaphoreFeatures timeline{};
    timeline.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES;
    VkPhysicalDeviceFeatures2 features{};
    features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    features.pNext = &timeline;
    getFeatures2(physicalDevice, &features);
    if (!timeline.timelineSemaphore) return;

    if (offers(kExternalMemoryHost)) {
        added.push_back(kExternalMemoryHost);
        plan.hostMemoryImport = true;
    }

    if (wantPresentTiming) {
        const char* calibrated = offers(kCalibratedTimestampsKhr)   ? kCalibratedTimestampsKhr
                                 : offers(kCalibratedTimestampsExt) ? kCalibratedTimestampsExt
                                                                    : nullptr;
        if (calibrated && offers(kPresentTiming) && offers(kPresentId2)) {
            VkPhysicalDevicePresentTimingFeaturesEXT timing{};
            timing.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_TIMING_FEATURES_EXT;
            VkPhysicalDevicePresentId2FeaturesKHR id2{};
            id2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_2_FEATURES_KHR;
            id2.pNext = &timing;
            VkPhysicalDeviceFeatures2 query{};
            query.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
            query.pNext = &id2;
            getFeatures2(physicalDevice, &query);
            if (id2.presentId2 && timing.presentTiming) {
                added.push_back(kPresentTiming);
                added.push_back(kPresentId2);
                added.push_back(calibrated);
                plan.presentTimingFeatures.presentTiming = VK_TRUE;
                plan.presentTimingFeatures.presentAtAbsoluteTime = timing.presentAtAbsoluteTime;
                plan.presentTimingFeatures.presentAtRelativeTime = timing.presentAtRelativeTime;
                plan.presentId2Features.presentId2 = VK_TRUE;
                plan.presentTiming = true;
            }
        }
    }

    for (const char* name : added) {
        const bool already = std::any_of(plan.extensions.begin(), plan.extensions.end(),
                                         [&](const char* have) { return sameText(have, name); });
        if (!already) plan.extensions.push_back(name);
    }
    plan.createInfo.enabledExtensionCount = static_cast<std::uint32_t>(plan.extensions.size());
    plan.createInfo.ppEnabledExtensionNames = plan.extensions.data();

    // The feature records to switch on; the game's own are copied first.
    std::vector<VkStructureType> featureTypes{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES,
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES};
    if (plan.presentTiming) {
        featureTypes.push_back(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_TIMING_FEATURES_EXT);
        featureTypes.push_back(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_2_FEATURES_KHR);
    }
    auto chain = copyChainForEdit(gameInfo.pNext, featureTypes, plan.chainCopies);
    if (!chain) {
        plan.hostMemoryImport = false;
        plan.presentTiming = false;
        return;
    }
    bool hasTimeline = false, hasPresentTiming = false, hasPresentId2 = false;
    for (VkBaseOutStructure* node : chain->editable) {
        // Some of these types are newer than the installed enumeration.
        switch (static_cast<std::int64_t>(node->sType)) {
            case std::int64_t{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES}:
                reinterpret_cast<VkPhysicalDeviceVulkan12Features*>(node)->timelineSemaphore =
                    VK_TRUE;
                hasTimeline = true;
                break;
            case std::int64_t{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES}:
                reinterpret_cast<VkPhysicalDeviceTimelineSemaphoreFeatures*>(node)
                    ->timelineSemaphore = VK_TRUE;
                hasTimeline = true;
                break;
            case std::int64_t{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_TIMING_FEATURES_EXT}:
                reinterpret_cast<VkPhysicalDevicePresentTimingFeaturesEXT*>(node)->presentTiming =
                    VK_TRUE;
                hasPresentTiming = true;
                break;
            case std::int64_t{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_2_FEATURES_KHR}:
                reinterpret_cast<VkPhysicalDevicePresentId2FeaturesKHR*>(node)->presentId2 =
                    VK_TRUE;
                hasPresentId2 = true;
                break;
            default:
                break;
        }
    }
    const void* head = chain->head;
    if (!hasTimeline) {
        plan.timelineFeatures.timelineSemaphore = VK_TRUE;
        plan.timelineFeatures.pNext = const_cast<void*>(head);
        head = &plan.timelineFeatures;
    }
    if (plan.presentTiming && !hasPresentId2) {
        plan.presentId2Features.pNext = const_cast<void*>(head);
        head = &plan.presentId2Features;
    }
    if (plan.presentTiming && !hasPresentTiming) {
        plan.presentTimingFeatures.pNext = const_cast<void*>(head);
        head = &plan.presentTimingFeatures;
    }
    plan.createInfo.pNext = head;
    plan.usable = true;
}

}  // namespace kestrelune::layer
