/*
 * Routes a present through the swapchain's ClipRecorder: recorderFor finds or makes it under
 * registryMutex, then presentWithRecording asks the depth tracker for a depth image of the
 * recorder's size, lets the recorder capture, and swaps the game's wait semaphores for the copy's.
 * A swapchain goes into recordingRefused when it cannot be recorded or when capturing throws, and
 * from then on its presents pass straight to the next layer.
 */
#include "layer/capture/present_recording.h"

#include <exception>
#include <filesystem>
#include <mutex>
#include <string>

#include "common/env.h"
#include "layer/capture/clip_recorder.h"
#include "layer/capture/clip_writer.h"
#include "layer/capture/pixel_convert.h"
#include "layer/capture/recording_settings.h"
#include "layer/clock.h"
#include "layer/depth/depth_tracker.h"
#include "layer/environment.h"
#include "layer/log.h"
#include "layer/registries.h"
#include "layer/settings.h"

namespace kestrelune::layer {

namespace {

std::string programName() {
    LayerSettings& s = settings();
    std::lock_guard lock(s.mutex);
    return s.programName;
}

// registryMutex held. The swapchain's recorder, made now when it has none;
// null when this present is not recorded (the swapchain refused, now or
// before, or no GameDevice yet, which is tried again next time).
ClipRecorder* recorderFor(DeviceRecord& record, VkSwapchainKHR swapchain) {
    // Refusal is checked first, so a refused swapchain costs one set lookup per present and never
    // logs again.
    if (record.recordingRefused.count(swapchain)) return nullptr;
    if (auto it = record.recorders.find(swapchain); it != record.recorders.end())
        return it->second.get();
    if (!record.gameDevice) return nullptr;

    const auto refuse = [&]() -> ClipRecorder* {
        record.recordingRefused.insert(swapchain);
        return nullptr;
    };
    auto stats = record.swapchainStats.find(swapchain);
    const char* directory = nonEmptyEnv("KESTRELUNE_RECORD");
    if (stats == record.swapchainStats.end() || !directory) return refuse();
    const SwapchainStats& s = stats->second;
    if (!recordableFormat(static_cast<std::uint32_t>(s.format))) {
        recordingLine(
            "recording: swapchain format %d can't be recorded (8-bit or 10-bit RGB only)\n",
            s.format);
        return refuse();
    }
    const bool depth = depthTrackingEnabled();
    const RecordingSettings wanted = recordingSettingsFromEnvironment();
    // Refused before any Vulkan object is made; for example 3840x2160 with 240 frames and depth is
    // 15,925,248,000 bytes, over the 4 GiB bound, and is logged as 15188 MB.
    if (auto mb = clipTooLargeMb(s.width, s.height, wanted.framesPerClip, depth)) {
        log("recording: clip too large (%llu MB)", static_cast<unsigned long long>(*mb));
        return refuse();
    }
    try {
        auto recorder =
            makeOwned<ClipRecorder>(*record.gameDevice, swapchain,
                                    static_cast<std::uint32_t>(s.format), s.width, s.height, depth);
        recorder->configure(directory, programName(), wanted, steadyClockNs());
        // The recorder is stored only after configure and the directory creation succeed; an error
        // from create_directories lands in the catch below, which refuses the swapchain without
        // storing the recorder.
        std::filesystem::create_directories(directory);
        recordingLine("recording: %u clips of %u frames (%ux%u) into %s, first in %.0f s\n",
                      wanted.clipCount, wanted.framesPerClip, s.width, s.height, directory,
                      wanted.delaySeconds);
        ClipRecorder* made = recorder.get();
        record.recorders[swapchain] = std::move(recorder);
        return made;
    } catch (const std::exception& e) {
        log("recording: %s", e.what());
        return refuse();
    }
}

}  // namespace

VkResult presentWithRecording(DeviceRecord& record, VkQueue queue, std::uint32_t queueFamily,
                              const VkPresentInfoKHR* info) {
    // Only the first swapchain and its image index are looked at; a missing pImageIndices is read
    // as image 0.
    const VkSwapchainKHR swapchain = info->pSwapchains[0];
    ClipRecorder* recorder = nullptr;
    {
        // The lock is held only to find or make the recorder, not across the capture and the
        // present.
        std::lock_guard lock(registryMutex());
        recorder = recorderFor(record, swapchain);
    }
    if (!recorder) return record.vkQueuePresentKHR(queue, info);

    try {
        DepthImageChoice depth;
        if (record.depthTracker)
            depth = record.depthTracker->choose({recorder->width(), recorder->height()});
        const VkSemaphore copied = recorder->capture(
            queue, queueFamily, info->pImageIndices ? info->pImageIndices[0] : 0,
            info->pWaitSemaphores, info->waitSemaphoreCount, depth, steadyClockNs());
        if (!copied) return record.vkQueuePresentKHR(queue, info);
        // The game's semaphores were spent on the copy, which the present
        // now waits for instead.
        VkPresentInfoKHR present = *info;
        present.waitSemaphoreCount = 1;
        present.pWaitSemaphores = &copied;
        return record.vkQueuePresentKHR(queue, &present);
    } catch (const std::exception& e) {
        log("recording stopped: %s", e.what());
        // Dropping the clip gives back the process's clip claim so another recorder may start one;
        // registryMutex is taken again because it was released before the capture.
        recorder->dropClip();
        {
            std::lock_guard lock(registryMutex());
            record.recordingRefused.insert(swapchain);
        }
        return record.vkQueuePresentKHR(queue, info);
    }
}

}  // namespace kestrelune::layer
