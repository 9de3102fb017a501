/*
 * Wraps the present-timing extension of one swapchain. The constructor sizes the driver's timing
 * queue and seeds the pacer's reported refresh. presentAt chains a timing request onto each
 * present, and poll drains the past-presentation reports into the pacer as display times.
 * presentsIssued counts accepted timed presents and timingsReceived counts drained reports, and
 * presentsWaiting hands the pacer their difference. When the queue size is refused, enabled stays
 * false and every call passes straight through.
 */
#include "layer/pacing/present_timing.h"

#include <algorithm>
#include <array>

namespace kestrelune::layer {

namespace {

// As many reports as the timing queue holds: more in flight means the
// driver dropped reports, and the pacer must not chase a queue that isn't there.
constexpr std::uint32_t kTimingQueueSize = 64;
// Each driver call reads up to kBatch records, each with room for kStagesPerRecord stage times.
constexpr std::uint32_t kBatch = 16;
constexpr std::uint32_t kStagesPerRecord = 4;
// A driver that keeps answering "incomplete" must not hold up the frame.
constexpr int kMaxBatchesPerPoll = 8;

// Walks the whole pNext chain looking for a timings struct the caller already attached.
bool chainHoldsTimingRequest(const void* chain) {
    for (auto* node = static_cast<const VkBaseInStructure*>(chain); node; node = node->pNext)
        if (node->sType == VK_STRUCTURE_TYPE_PRESENT_TIMINGS_INFO_EXT) return true;
    return false;
}

}  // namespace

PresentTiming::PresentTiming(GameDevice& device, VkSwapchainKHR target, FramePacer& paced,
                             const PacerConfig& config)
    : gameDevice(&device),
      swapchain(target),
      pacer(&paced),
      enabled(config.presentTiming && device.presentTiming),
      stage(config.presentStage) {
    if (!enabled) return;
    if (device.vkSetSwapchainPresentTimingQueueSizeEXT(device.device, swapchain,
                                                       kTimingQueueSize) != VK_SUCCESS) {
        enabled = false;
        return;
    }
    VkSwapchainTimingPropertiesEXT properties{};
    properties.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_TIMING_PROPERTIES_EXT;
    std::uint64_t counter = 0;
    // refreshDuration is in nanoseconds, so 16,666,667 becomes about 0.0167 s. If the query fails,
    // reportedRefresh keeps its value and the pacer falls back to measurement or 60 Hz.
    if (device.vkGetSwapchainTimingPropertiesEXT(device.device, swapchain, &properties, &counter) ==
        VK_SUCCESS)
        paced.reportedRefresh = static_cast<double>(properties.refreshDuration) * 1e-9;
}

void PresentTiming::poll() {
    if (!enabled) return;
    for (int batch = 0; batch < kMaxBatchesPerPoll; ++batch) {
        // Both arrays are rebuilt and zeroed for every batch. A stage slot the driver leaves
        // unfilled therefore keeps time 0 and is skipped below.
        std::array<std::array<VkPresentStageTimeEXT, kStagesPerRecord>, kBatch> stages{};
        std::array<VkPastPresentationTimingEXT, kBatch> records{};
        for (std::uint32_t i = 0; i < kBatch; ++i) {
            records[i].sType = VK_STRUCTURE_TYPE_PAST_PRESENTATION_TIMING_EXT;
            records[i].presentStageCount = kStagesPerRecord;
            records[i].pPresentStages = stages[i].data();
        }
        VkPastPresentationTimingInfoEXT query{};
        query.sType = VK_STRUCTURE_TYPE_PAST_PRESENTATION_TIMING_INFO_EXT;
        query.swapchain = swapchain;
        VkPastPresentationTimingPropertiesEXT answer{};
        answer.sType = VK_STRUCTURE_TYPE_PAST_PRESENTATION_TIMING_PROPERTIES_EXT;
        answer.presentationTimingCount = kBatch;
        answer.pPresentationTimings = records.data();

        VkResult result =
            gameDevice->vkGetPastPresentationTimingEXT(gameDevice->device, &query, &answer);
        // Any error ends the poll, and reports read in earlier batches stay counted.
        if (result < 0) return;
        const std::uint32_t count = std::min(answer.presentationTimingCount, kBatch);
        for (std::uint32_t i = 0; i < count; ++i) {
            // Every record counts as received, even one without the configured stage, so
            // presentsWaiting drops as reports come back.
            ++timingsReceived;
            const std::uint32_t n = std::min(records[i].presentStageCount, kStagesPerRecord);
            for (std::uint32_t k = 0; k < n; ++k) {
                const VkPresentStageTimeEXT& entry = stages[i][k];
                // Only the configured stage feeds the pacer. Nanoseconds become seconds, and since
                // the pacer uses only differences, the clock's base does not matter.
                if (entry.stage == stage && entry.time != 0)
                    pacer->addDisplayTime(static_cast<double>(entry.time) * 1e-9);
            }
        }
        // A full batch or VK_INCOMPLETE may leave more reports behind, so another batch is read,
        // up to 8 batches or 128 reports per poll.
        if (result != VK_INCOMPLETE && count < kBatch) return;
    }
}

VkResult PresentTiming::presentAt(VkQueue queue, PFN_vkQueuePresentKHR next, double targetSeconds,
                                  VkPresentInfoKHR info) {
    // A request that already asks for timing is the caller's own business.
    if (!enabled || chainHoldsTimingRequest(info.pNext)) return next(queue, &info);

    VkPresentTimingInfoEXT timing{};
    timing.sType = VK_STRUCTURE_TYPE_PRESENT_TIMING_INFO_EXT;
    // Without a positive target no flag is set: the present carries no target time but still
    // queries the stage.
    if (targetSeconds > 0) {
        timing.flags = VK_PRESENT_TIMING_INFO_PRESENT_AT_RELATIVE_TIME_BIT_EXT;
        timing.targetTime = static_cast<std::uint64_t>(targetSeconds * 1e9);
    }
    timing.presentStageQueries = stage;
    timing.targetTimeDomainPresentStage = stage;
    VkPresentTimingsInfoEXT timings{};
    timings.sType = VK_STRUCTURE_TYPE_PRESENT_TIMINGS_INFO_EXT;
    // The caller's chain hangs behind the timing struct, and `info` itself stays unchanged so it
    // can be presented again if the queue is full.
    timings.pNext = info.pNext;
    timings.swapchainCount = 1;
    timings.pTimingInfos = &timing;

    VkPresentInfoKHR timed = info;
    timed.pNext = &timings;
    VkResult result = next(queue, &timed);
    if (result == VK_ERROR_PRESENT_TIMING_QUEUE_FULL_EXT) {
        // Draining makes room for later requests; this frame goes without one.
        poll();
        // This present carries no timing request, so presentsIssued is not raised for it.
        return next(queue, &info);
    }
    // Only timed presents the driver accepted are counted, because only those will produce a
    // report.
    if (result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR) ++presentsIssued;
    return result;
}

std::int32_t PresentTiming::presentsWaiting() const {
    if (!enabled) return -1;
    // When reports equal or outnumber issued presents the answer is 0, which keeps the unsigned
    // subtraction from wrapping.
    if (timingsReceived >= presentsIssued) return 0;
    // For example, 70 issued and 3 received gives 67, which is capped to 64, the size of the
    // timing queue.
    return static_cast<std::int32_t>(
        std::min<std::uint64_t>(presentsIssued - timingsReceived, kTimingQueueSize));
}

}  // namespace kestrelune::layer
