// The worker thread: each real frame is uploaded to the frame generation
// GPU, generated there and its generated frames copied back into host memory.
#include <algorithm>
#include <exception>

#include "engine/timeline_raise.h"
#include "engine/vk_struct.h"
#include "layer/dual/dual_gpu_copy_steps.h"
#include "layer/dual/dual_gpu_swapchain.h"

namespace kestrelune::layer {

using quorvane::motion::check;
using quorvane::motion::generatedReadyValue;
using quorvane::motion::vkStruct;

namespace {

// Time-outs here only mean a copy is late, so one second per fence bounds each wait.
constexpr std::uint32_t kCopyWaitSeconds = 1;

}  // namespace

void DualGpuSwapchain::startWorker() {
    if (worker.joinable()) return;
    // The thread uses `this`, so the object must outlive it; `joinWorker` ensures that.
    worker = std::thread([this] { workerLoop(); });
}

void DualGpuSwapchain::workerLoop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(jobMutex);
            // `stopping` wins over queued jobs; they are left for `stop` to clear.
            jobReady.wait(lock, [this] { return stopping || !jobs.empty(); });
            if (stopping) return;
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        // After a failure, later jobs are still taken off the queue but dropped.
        if (failed.load(std::memory_order_acquire)) continue;
        try {
            runJob(job);
        } catch (const std::exception& e) {
            // `errorText` is written before the release store, so a reader that acquire-loads
            // `failed` as true sees the message.
            errorText = e.what();
            failed.store(true, std::memory_order_release);
        }
    }
}

void DualGpuSwapchain::runJob(const Job& job) {
    const GameDevice& game = *gameDevice;
    quorvane::motion::Device& engine = *engineDevice;
    const std::uint64_t n = job.frameIndex;
    // Time-outs are not errors here: the copy is late, not lost.
    waitForFence(game, job.copyFence, kCopyWaitSeconds);
    for (VkFence fence : job.waitFences)
        waitForFence(game, fence, kCopyWaitSeconds);

    // Frame 0 has no predecessor whose outputs had to be consumed.
    if (n != 0) {
        // The outputs of frame n - 1 have all been copied back or skipped.
        check(quorvane::motion::raiseTimeline(engine.device, engine.vkGetSemaphoreCounterValue,
                                              engine.vkSignalSemaphore, context->consumed(), n),
              "signal consumed");
    }

    // Remembers how far the engine must get for bridge submissions of frame n − 1 to end; `stop`
    // reads it after the join.
    if (n > 0)
        engineWaitTarget =
            std::max(engineWaitTarget, quorvane::motion::frameDoneValue(n - 1, generatedFrames));
    bridge->upload(n, VK_NULL_HANDLE, 0);

    if (job.useSchedule)
        context->submit(n, job.schedule.count, job.schedule.t.data());
    else
        context->submit(n, generatedFrames);

    // Same clamp as presentHeld, so both sides handle the same k values.
    const std::uint32_t count = std::min(job.schedule.count, generatedFrames);
    for (std::uint32_t k = 0; k < count; ++k) {
        const VkCommandBuffer commands = bridge->acquireSlot();
        recordGlobalBarrier(engine, commands, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
                            VK_ACCESS_2_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_2_TRANSFER_BIT,
                            VK_ACCESS_2_TRANSFER_READ_BIT);
        // Host slot k + 2 matches the offset presentHeld copies frame k from.
        const VkBufferImageCopy region = dual::wholeImageAt((k + 2) * frames->slotStride, extent);
        engine.vkCmdCopyImageToBuffer(commands, context->outputs()[k].image,
                                      VK_IMAGE_LAYOUT_GENERAL, bridge->hostBuffer, 1, &region);
        // Makes the copied bytes visible to host reads before the timeline value is signalled.
        recordGlobalBarrier(engine, commands, VK_PIPELINE_STAGE_2_TRANSFER_BIT,
                            VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_HOST_BIT,
                            VK_ACCESS_2_HOST_READ_BIT);
        const std::uint64_t ready = generatedReadyValue(n, generatedFrames, k);
        engineWaitTarget = std::max(engineWaitTarget, ready);
        // Waits for progress to reach generated frame k's ready value, then signals
        // copiedBackValue, the value presentHeld waits on.
        bridge->submit(commands, context->progress(), ready, bridge->timeline,
                       copiedBackValue(n, generatedFrames, k), VK_NULL_HANDLE, 0);
    }
}

}  // namespace kestrelune::layer
