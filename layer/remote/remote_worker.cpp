/*
 * Runs the worker thread that turns each queued present into shown frames. workerLoop takes jobs
 * in order, waits up to a second for the game's copy into host memory, then calls showFrame.
 * showFrame uploads the frame, feeds the pacer, submits generation, and presents the generated
 * frames followed by the real one. Any exception marks the object failed, after which queued jobs
 * are drained unshown; the first window fault the presenter saw is kept for the game.
 */
#include <exception>
#include <functional>
#include <mutex>

#include "engine/context.h"
#include "engine/device.h"
#include "engine/vk_struct.h"
#include "engine/vulkan_error.h"
#include "layer/remote/presenter.h"
#include "layer/remote/remote_swapchain_gpu.h"
#include "layer/second_gpu/bridge.h"

namespace kestrelune::layer {

using quorvane::motion::check;
using quorvane::motion::vkStruct;

namespace {

// How long the worker waits for the game's copy of a frame into host memory.
constexpr std::uint64_t kCopyWaitNs = 1'000'000'000;

}  // namespace

void RemoteSwapchainGpu::workerLoop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(jobMutex_);
            jobReady_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Stopping wins over queued jobs, so jobs still waiting at stop are dropped.
            if (stopping_) return;
            job = jobs_.front();
            jobs_.pop_front();
        }
        // After a failure jobs are still taken off the queue but skipped.
        if (failed()) continue;
        try {
            // The wait's result is not checked; showFrame runs after it either way.
            waitGame(copyTimeline_, job.copyValue, kCopyWaitNs);
            showFrame(job);
            if (presenter_) hearWindowFault(presenter_->windowFault);
        } catch (const std::exception& e) {
            fail(e.what());
        } catch (...) {
            fail("an unknown error");
        }
    }
}

void RemoteSwapchainGpu::hearWindowFault(VkResult result) noexcept {
    VkResult none = VK_SUCCESS;
    // Only a VK_SUCCESS value is replaced, so the first fault stays.
    if (result != VK_SUCCESS) windowFault_.compare_exchange_strong(none, result);
}

void RemoteSwapchainGpu::showFrame(const Job& job) {
    const std::uint64_t n = job.frameIndex;
    // Frame n owns stride values on the progress timeline: n*stride+1 for the real frame and
    // n*stride+2+i for generated frame i. With 2 generated frames stride is 3, so frame 5 uses 16,
    // 17 and 18, and (n+1)*stride, 18, is its last.
    const std::uint64_t stride = generatedFrames_ + 1;
    Presenter& presenter = *presenter_;
    quorvane::motion::Context& context = *context_;

    // Frame n - 2 was shown from the engine input this upload overwrites.
    if (n > 1)
        bridge_->upload(n, presenter.shownTimeline, n - 1);
    else
        bridge_->upload(n, VK_NULL_HANDLE, 0);

    {
        std::lock_guard lock(pacerMutex_);
        if (presenter.refreshSeconds > 0) pacer_.reportedRefresh = presenter.refreshSeconds;
        if (presenter.presentTiming && presenter.swapchain) {
            const std::function<void(double)> onDisplayTime = [this](double seconds) {
                pacer_.addDisplayTime(seconds);
            };
            presenter.pollTimings(onDisplayTime);
        }
    }
    // Presents still waiting for a timing report, or -1 without present timing.
    presentsWaiting_.exchange(
        presenter.presentTiming
            ? static_cast<std::int32_t>(presenter.presentsIssued - presenter.timingsReceived)
            : -1);

    if (adaptive_)
        context.submit(n, job.schedule.count, job.schedule.t.data());
    else
        context.submit(n, generatedFrames_);

    // Under FIFO the display paces the frames, so no spacing target is passed.
    const double target = vsync_ ? 0.0 : job.schedule.spacing;
    const std::uint32_t count = job.schedule.count;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Only the last generated frame signals consumed to n+1, freeing this frame's outputs.
        const bool last = i + 1 == count;
        if (presenter.presentFrame(context.outputs()[i], context.progress(), n * stride + 2 + i,
                                   last ? context.consumed() : VK_NULL_HANDLE, last ? n + 1 : 0,
                                   target))
            shown_.fetch_add(1);
    }
    if (count == 0) {
        // Nothing generated is shown, but the engine must still learn that
        // this frame's outputs are free again.
        quorvane::motion::Device& engine = *engineDevice_;
        auto wait = vkStruct<VkSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO);
        wait.semaphore = context.progress();
        wait.value = (n + 1) * stride;
        wait.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        auto signal = vkStruct<VkSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO);
        signal.semaphore = context.consumed();
        signal.value = n + 1;
        signal.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        auto submit = vkStruct<VkSubmitInfo2>(VK_STRUCTURE_TYPE_SUBMIT_INFO_2);
        submit.waitSemaphoreInfoCount = 1;
        submit.pWaitSemaphoreInfos = &wait;
        submit.signalSemaphoreInfoCount = 1;
        submit.pSignalSemaphoreInfos = &signal;
        std::lock_guard lock(engine.queueMutex);
        check(engine.vkQueueSubmit2(engine.presentQueue, 1, &submit, VK_NULL_HANDLE), "signal");
    }
    // The real frame shows after its generated ones, from input n&1 of two alternating inputs, and
    // signals shownTimeline to n+1 for the upload two frames later.
    presenter.presentFrame(context.inputs()[n & 1], context.progress(), n * stride + 1,
                           presenter.shownTimeline, n + 1, target);
}

}  // namespace kestrelune::layer
