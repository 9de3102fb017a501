/*
 * Gathers a text report of the context's work once the device queue is idle. It emits one timing
 * line per profile label, read from the timestamp query pool, then one line per named image whose
 * format it can read. Each image is first copied into its own one-shot staging buffer. Flow images
 * may also be written as dump files into a directory named by the environment.
 */
#include <limits>

#include "common/env.h"
#include "engine/context.h"
#include "engine/context_rules.h"
#include "engine/profile_report.h"
#include "engine/staging_buffer.h"
#include "engine/vk_struct.h"

namespace quorvane::motion {

std::vector<std::string> Context::profileReport() {
    {
        // Waiting under the queue mutex keeps other users of the device from submitting during the
        // wait, so the timestamps and images read below hold finished work.
        std::lock_guard lock(device_.queueMutex);
        device_.vkQueueWaitIdle(device_.queue);
    }
    std::vector<std::string> lines;
    const uint32_t labels = static_cast<uint32_t>(profileLabels_.size());
    if (profilePool_ && labels > 1) {
        std::vector<uint64_t> ticks(labels);
        const VkResult result = device_.vkGetQueryPoolResults(
            device_.device, profilePool_, 0, labels, ticks.size() * sizeof(uint64_t), ticks.data(),
            sizeof(uint64_t), VK_QUERY_RESULT_64_BIT);
        // The query passes no wait flag, so if any label's timestamp is unavailable the call does
        // not succeed and every timing line is dropped; label 0 only marks a start.
        if (result == VK_SUCCESS) {
            // Each line covers the span between two consecutive timestamps: ticks 1000 and 3500
            // with a period of 1.0 ns per tick give 2500 ns, reported as 2.5.
            for (uint32_t i = 1; i < labels; ++i)
                lines.push_back(profileLine(
                    profileLabels_[i], static_cast<double>(ticks[i] - ticks[i - 1]) *
                                           static_cast<double>(device_.timestampPeriod) / 1000.0));
        }
    }

    const std::optional<std::string> dumpDirectory =
        kestrelune::envValueEvenEmpty("QUORVANE_MOTION_FLOW_DUMP");
    for (const NamedImage& named : namedImages_) {
        const Image& img = *named.image;
        if (img.format == VK_FORMAT_R16G16_SFLOAT) continue;
        const uint32_t texelBytes = bytesPerTexel(img.format);
        if (texelBytes == 0) continue;  // a frame format the report cannot read
        OneShotStaging scope(*this);
        StagingBuffer& staging = scope.add(VkDeviceSize{img.width} * img.height * texelBytes);
        copyOut(img, staging.buffer);
        if (img.format == VK_FORMAT_R32G32_SFLOAT) {
            const auto* xy = static_cast<const float*>(staging.mapped);
            if (dumpDirectory) writeFlowDump(*dumpDirectory, named.name, img.width, img.height, xy);
            lines.push_back(
                flowLine(named.name, img.width, img.height, options_.width, options_.height, xy));
        } else if (img.format == VK_FORMAT_R32_SFLOAT) {
            lines.push_back(scalarLine(named.name, img.width, img.height,
                                       static_cast<const float*>(staging.mapped)));
        } else {
            lines.push_back(
                colourLine(named.name, img.width, img.height, img.format, staging.mapped));
        }
    }
    return lines;
}

}  // namespace quorvane::motion
