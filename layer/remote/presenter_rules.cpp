/*
 * Pure decisions the Presenter makes about swapchain size, image count, format, present mode and
 * timing stage, plus how it reads the results of acquire, present and past-timing calls. Each
 * decision depends only on values the surface or driver reported, so none of them touches a
 * device. createSwapchain uses the size, count, format, mode and stage rules. pollTimings uses
 * pollAgain to decide whether to fetch another batch.
 */
#include "layer/remote/presenter_rules.h"

#include <algorithm>

namespace kestrelune::layer {

VkExtent2D presenterExtent(VkExtent2D current, VkExtent2D fallback) {
    return current.width == 0xFFFFFFFFu ? fallback : current;
}

bool zeroExtent(VkExtent2D extent) {
    return extent.width == 0 || extent.height == 0;
}

std::uint32_t presenterImageCount(std::uint32_t minCount, std::uint32_t maxCount) {
    // The count is the surface minimum, but never less than three. A nonzero maxCount below that
    // caps it. For example, min 2 gives 3, min 4 gives 4, and min 2 with max 2 gives 2.
    const std::uint32_t count = std::max(minCount, 3u);
    return maxCount != 0 && maxCount < count ? maxCount : count;
}

bool formatOffered(const std::vector<VkSurfaceFormatKHR>& offered, VkFormat format,
                   VkColorSpaceKHR colorSpace) {
    return std::any_of(offered.begin(), offered.end(), [&](const VkSurfaceFormatKHR& f) {
        return f.format == format && f.colorSpace == colorSpace;
    });
}

VkPresentModeKHR presenterPresentMode(const std::vector<VkPresentModeKHR>& offered,
                                      VkPresentModeKHR wanted) {
    return std::find(offered.begin(), offered.end(), wanted) != offered.end()
               ? wanted
               : VK_PRESENT_MODE_FIFO_KHR;
}

std::uint32_t timingStageFor(VkPresentStageFlagsEXT queries) {
    // The stages are tried in this order, so the first match wins. A mask with both
    // request-dequeued and queue-operations-end returns request-dequeued.
    for (std::uint32_t stage :
         {VK_PRESENT_STAGE_IMAGE_FIRST_PIXEL_OUT_BIT_EXT, VK_PRESENT_STAGE_REQUEST_DEQUEUED_BIT_EXT,
          VK_PRESENT_STAGE_QUEUE_OPERATIONS_END_BIT_EXT})
        if (queries & stage) return stage;
    return 0;
}

bool copiesWithoutScaling(std::uint32_t width, std::uint32_t height, VkExtent2D extent) {
    return width == extent.width && height == extent.height;
}

VkPresentTimingInfoEXT presentTimingRequest(std::uint32_t stage, bool relativeTargets,
                                            double targetSeconds) {
    VkPresentTimingInfoEXT info{};
    info.sType = VK_STRUCTURE_TYPE_PRESENT_TIMING_INFO_EXT;
    info.presentStageQueries = stage;
    info.targetTimeDomainPresentStage = stage;
    info.timeDomainId = 0;
    // Without relative-target support, flags and targetTime stay 0 and only stage feedback is
    // asked for. A target of 0.0125 s becomes a targetTime of 12500000 ns.
    if (targetSeconds > 0.0 && relativeTargets) {
        info.flags = VK_PRESENT_TIMING_INFO_PRESENT_AT_RELATIVE_TIME_BIT_EXT;
        info.targetTime = static_cast<std::uint64_t>(targetSeconds * 1e9);
    }
    return info;
}

AcquireOutcome acquireOutcome(VkResult result) {
    // VK_SUBOPTIMAL_KHR still presents here, while presentWantsRecreate counts it as a reason for
    // a new swapchain.
    if (result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR) return AcquireOutcome::Present;
    if (result == VK_ERROR_OUT_OF_DATE_KHR) return AcquireOutcome::Recreate;
    return AcquireOutcome::Drop;
}

bool presentWantsRecreate(VkResult result) {
    return result == VK_ERROR_OUT_OF_DATE_KHR || result == VK_SUBOPTIMAL_KHR;
}

// VK_SUBOPTIMAL_KHR passes both this check and presentWantsRecreate, while out-of-date passes only
// presentWantsRecreate.
bool presentCounts(VkResult result) {
    return result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR;
}

bool pollAgain(VkResult result, std::uint32_t returned) {
    // An empty batch ends the poll even with VK_INCOMPLETE: asking again
    // could never make progress.
    return returned > 0 && (result == VK_INCOMPLETE || returned == kTimingBatch);
}

}  // namespace kestrelune::layer
