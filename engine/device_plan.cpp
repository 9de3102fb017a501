/*
 * Decides how the logical device is created, in two steps and a separate queue choice.
 * planExtensions looks only at the offered extension names and the API version: it enables the
 * required external-fd, host-memory and swapchain extensions and notes the optional
 * calibrated-timestamp and robustness extensions. The caller then reads the feature records that
 * plan flags and passes them to planDevice. planDevice adds the noted extensions only when the
 * reported features back them, and picks the synchronization2 mode. planQueues chooses queue
 * families from their flags alone, and every missing requirement throws a runtime_error naming the
 * GPU.
 */
#include "engine/device_plan.h"

#include <stdexcept>

#include "engine/gpu_choice.h"

namespace quorvane::motion {

ExtensionPlan planExtensions(const std::string& gpuName, const std::set<std::string>& offered,
                             uint32_t apiVersion, const DeviceRequest& request) {
    ExtensionPlan plan;
    auto has = [&](const char* name) { return offered.count(name) != 0; };

    // Both fd extensions are enabled whenever they are offered, even when no fd sharing is
    // requested; a missing one throws only when needExternalFd is set.
    for (const char* name : {"VK_KHR_external_memory_fd", "VK_KHR_external_semaphore_fd"}) {
        if (has(name))
            plan.extensions.emplace_back(name);
        else if (request.needExternalFd)
            throw std::runtime_error(gpuName + " lacks " + name);
    }
    if (request.needHostMemory) {
        if (!has("VK_EXT_external_memory_host"))
            throw std::runtime_error(gpuName +
                                     " can't import host memory (VK_EXT_external_memory_host)");
        plan.extensions.emplace_back("VK_EXT_external_memory_host");
        plan.hostMemoryImport = true;
    }
    // The KHR name wins over the EXT one; when neither is offered the name stays empty, and that
    // alone rules out present timing below.
    if (has("VK_KHR_calibrated_timestamps"))
        plan.calibratedExtension = "VK_KHR_calibrated_timestamps";
    else if (has("VK_EXT_calibrated_timestamps"))
        plan.calibratedExtension = "VK_EXT_calibrated_timestamps";
    if (request.present) {
        if (!has("VK_KHR_swapchain"))
            throw std::runtime_error(gpuName + " can't present (no VK_KHR_swapchain)");
        plan.extensions.emplace_back("VK_KHR_swapchain");
        // This only records a wish: planDevice still requires the presentTiming and presentId2
        // features before it enables the three extensions.
        plan.presentTimingWanted = !plan.calibratedExtension.empty() &&
                                   has("VK_EXT_present_timing") && has("VK_KHR_present_id2");
    }
    // A compat request never notes a robustness extension, so planDevice leaves null descriptors
    // off.
    if (!request.compat) {
        if (has("VK_KHR_robustness2"))
            plan.robustnessExtension = "VK_KHR_robustness2";
        else if (has("VK_EXT_robustness2"))
            plan.robustnessExtension = "VK_EXT_robustness2";
    }
    plan.queryVulkan13 = apiVersion >= kVulkan13;
    // Below 1.3 the feature has to come from the extension record, so only that record is flagged;
    // for example, a 1.2 device offering VK_KHR_synchronization2 without compat sets this, while a
    // 1.3 device sets queryVulkan13 instead.
    plan.querySync2Extension =
        apiVersion < kVulkan13 && !request.compat && has("VK_KHR_synchronization2");
    return plan;
}

DevicePlan planDevice(const std::string& gpuName, const ExtensionPlan& ext,
                      const ReportedFeatures& features, uint32_t apiVersion,
                      const DeviceRequest& request) {
    DevicePlan plan;
    plan.extensions = ext.extensions;
    plan.hostMemoryImport = ext.hostMemoryImport;
    // Computed before the throws, but it adds nothing to the list until after both feature checks
    // have passed.
    const bool presentTiming =
        ext.presentTimingWanted && features.presentTiming && features.presentId2;
    plan.nullDescriptors = !ext.robustnessExtension.empty() && features.nullDescriptor;
    if (!features.timelineSemaphore)
        throw std::runtime_error(gpuName + " lacks timeline semaphores");

    // Each native mode needs its own feature record to have been read and to report
    // synchronization2; every compat request, and any device missing either, falls back to
    // Sync2Mode::Translated.
    if (apiVersion >= kVulkan13 && !request.compat && ext.queryVulkan13 &&
        features.synchronization2)
        plan.sync2Mode = Sync2Mode::Core;
    else if (apiVersion < kVulkan13 && !request.compat && ext.querySync2Extension &&
             features.synchronization2)
        plan.sync2Mode = Sync2Mode::Extension;
    else
        plan.sync2Mode = Sync2Mode::Translated;

    // The list only grows by appending: first the planExtensions entries, then robustness,
    // synchronization2, and finally the present-timing trio, which includes the
    // calibrated-timestamp extension noted earlier.
    if (plan.nullDescriptors) plan.extensions.push_back(ext.robustnessExtension);
    if (plan.sync2Mode == Sync2Mode::Extension)
        plan.extensions.emplace_back("VK_KHR_synchronization2");
    if (!features.storageImageWriteWithoutFormat)
        throw std::runtime_error(gpuName + " lacks shaderStorageImageWriteWithoutFormat");
    if (presentTiming) {
        plan.extensions.emplace_back("VK_EXT_present_timing");
        plan.extensions.emplace_back("VK_KHR_present_id2");
        plan.extensions.push_back(ext.calibratedExtension);
        plan.presentTiming = true;
    }
    return plan;
}

QueuePlan planQueues(const std::string& gpuName, const std::vector<QueueFamily>& families,
                     bool present) {
    // Returns the index of the first family whose flags satisfy the predicate, or -1 when none
    // does; the result is signed so that -1 can mark no match.
    auto find = [&](auto&& wanted) -> int64_t {
        for (size_t i = 0; i < families.size(); ++i)
            if (wanted(families[i].flags)) return static_cast<int64_t>(i);
        return -1;
    };
    // A compute family without graphics is tried first. For example, families {graphics|compute,
    // compute|transfer} give family 1, while {graphics|compute} alone falls back to family 0.
    int64_t compute = find(
        [](VkQueueFlags f) { return (f & VK_QUEUE_COMPUTE_BIT) && !(f & VK_QUEUE_GRAPHICS_BIT); });
    if (compute < 0) compute = find([](VkQueueFlags f) { return (f & VK_QUEUE_COMPUTE_BIT) != 0; });
    if (compute < 0) throw std::runtime_error(gpuName + " has no compute queue");

    QueuePlan plan;
    plan.queueFamily = static_cast<uint32_t>(compute);
    plan.presentQueueFamily = plan.queueFamily;
    // GPU timing is possible only when the chosen compute family reports a non-zero count of valid
    // timestamp bits.
    plan.timestamps = families[plan.queueFamily].timestampValidBits != 0;
    // When the compute family also has graphics it presents as well; otherwise the first graphics
    // family is used for presenting.
    if (present && !(families[plan.queueFamily].flags & VK_QUEUE_GRAPHICS_BIT)) {
        int64_t graphics = find([](VkQueueFlags f) { return (f & VK_QUEUE_GRAPHICS_BIT) != 0; });
        if (graphics < 0)
            throw std::runtime_error(gpuName + " has no graphics queue to present from");
        plan.presentQueueFamily = static_cast<uint32_t>(graphics);
    }
    return plan;
}

}  // namespace quorvane::motion
