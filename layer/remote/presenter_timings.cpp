// Past presentation timings of the Presenter's swapchain, drained in batches.
#include <algorithm>
#include <array>

#include "engine/device.h"
#include "engine/vk_struct.h"
#include "layer/remote/presenter.h"
#include "layer/remote/presenter_rules.h"

namespace kestrelune::layer {

void Presenter::pollTimings(const std::function<void(double)>& onDisplayTime) {
    quorvane::motion::Device& d = *device;
    if (!d.vkGetPastPresentationTimingEXT || !swapchain) return;
    // The arrays are rebuilt on each pass of the loop, because the driver writes counts back into
    // the records.
    std::array<VkPastPresentationTimingEXT, kTimingBatch> records{};
    std::array<VkPresentStageTimeEXT, kTimingBatch * kStagesPerTiming> stages{};
    for (;;) {
        stages.fill({});
        for (std::uint32_t i = 0; i < kTimingBatch; ++i) {
            records[i] = quorvane::motion::vkStruct<VkPastPresentationTimingEXT>(
                VK_STRUCTURE_TYPE_PAST_PRESENTATION_TIMING_EXT);
            // Each record owns its own run of four stage entries. For example, record 2 points at
            // stages[8] through stages[11].
            records[i].presentStageCount = kStagesPerTiming;
            records[i].pPresentStages = &stages[i * kStagesPerTiming];
        }
        auto info = quorvane::motion::vkStruct<VkPastPresentationTimingInfoEXT>(
            VK_STRUCTURE_TYPE_PAST_PRESENTATION_TIMING_INFO_EXT);
        info.swapchain = swapchain;
        auto properties = quorvane::motion::vkStruct<VkPastPresentationTimingPropertiesEXT>(
            VK_STRUCTURE_TYPE_PAST_PRESENTATION_TIMING_PROPERTIES_EXT);
        properties.presentationTimingCount = kTimingBatch;
        properties.pPresentationTimings = records.data();

        const VkResult result = d.vkGetPastPresentationTimingEXT(d.device, &info, &properties);
        // Negative results are errors and end the poll. VK_INCOMPLETE is positive, so it carries
        // on.
        if (result < 0) return;
        // The count is clamped so the loop never reads past the 16 records, whatever count the
        // driver writes back.
        const std::uint32_t returned = std::min(properties.presentationTimingCount, kTimingBatch);
        for (std::uint32_t i = 0; i < returned; ++i) {
            // Every returned record is counted, even one with no entry for the chosen stage.
            ++timingsReceived;
            const VkPastPresentationTimingEXT& record = records[i];
            const std::uint32_t count = std::min(record.presentStageCount, kStagesPerTiming);
            for (std::uint32_t s = 0; s < count; ++s) {
                const VkPresentStageTimeEXT& entry = record.pPresentStages[s];
                // Only the stage chosen when the swapchain was created is reported, and entries
                // with a zero time are skipped.
                if (entry.stage == timingStage && entry.time != 0)
                    onDisplayTime(static_cast<double>(entry.time) * 1e-9);
            }
        }
        if (!pollAgain(result, returned)) return;
    }
}

}  // namespace kestrelune::layer
