#include <algorithm>

#include "engine/device.h"
#include "engine/vk_struct.h"
#include "layer/clock.h"
#include "layer/remote/presenter.h"
#include "layer/remote/remote_rules.h"
#include "layer/remote/remote_swapchain_gpu.h"

namespace kestrelune::layer {

using quorvane::motion::vkStruct;

namespace {

// A present waiter looks this often whether the Presenter is being retired.
constexpr std::uint64_t kWaitSliceNs = 20'000'000;

// A device without vkWaitSemaphores gets VK_ERROR_EXTENSION_NOT_PRESENT. acquireNextImage answers
// that as having no image, and waitForPresent stops on it with VK_TIMEOUT.
VkResult waitTimeline(VkDevice device, PFN_vkWaitSemaphores wait, VkSemaphore semaphore,
                      std::uint64_t value, std::uint64_t timeoutNs) noexcept {
    if (!wait) return VK_ERROR_EXTENSION_NOT_PRESENT;
    auto info = vkStruct<VkSemaphoreWaitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO);
    info.semaphoreCount = 1;
    info.pSemaphores = &semaphore;
    info.pValues = &value;
    return wait(device, &info, timeoutNs);
}

}  // namespace

VkResult RemoteSwapchainGpu::waitGame(VkSemaphore semaphore, std::uint64_t value,
                                      std::uint64_t timeoutNs) const noexcept {
    return waitTimeline(gameDevice_->device, gameDevice_->vkWaitSemaphores, semaphore, value,
                        timeoutNs);
}

VkResult RemoteSwapchainGpu::waitEngine(VkSemaphore semaphore, std::uint64_t value,
                                        std::uint64_t timeoutNs) const noexcept {
    return waitTimeline(engineDevice_->device, engineDevice_->vkWaitSemaphores, semaphore, value,
                        timeoutNs);
}

VkResult RemoteSwapchainGpu::acquireNextImage(std::uint64_t timeout, VkSemaphore semaphore,
                                              VkFence fence, std::uint32_t* imageIndex,
                                              VkQueue queue) {
    // A failed worker makes every acquisition answer out-of-date, while a window fault is passed
    // on unchanged.
    if (failed()) return VK_ERROR_OUT_OF_DATE_KHR;
    if (const VkResult fault = windowFault_.load(); fault != VK_SUCCESS) return fault;
    const GameDevice& game = *gameDevice_;
    std::uint32_t index = 0;
    {
        std::lock_guard lock(acquireMutex_);
        std::uint64_t copied = 0;
        // copied is how far the game's copy submissions have completed on copyTimeline_;
        // chooseImage compares each image's release value against it.
        game.vkGetSemaphoreCounterValue(game.device, copyTimeline_, &copied);
        const AcquireChoice choice = chooseImage(acquired_, releaseValues_, copied);
        if (choice.kind == AcquireChoice::Kind::none) return noImageAnswer(timeout);
        // This wait runs while acquireMutex_ is held, so releaseImages and queueFrame on other
        // threads wait behind it.
        if (choice.kind == AcquireChoice::Kind::wait &&
            waitGame(copyTimeline_, choice.waitValue, timeout) != VK_SUCCESS)
            return noImageAnswer(timeout);
        // The image is marked before the lock is released, so two callers can never be handed the
        // same image.
        acquired_[choice.index] = true;
        index = choice.index;
    }
    if (imageIndex) *imageIndex = index;
    // With neither a semaphore nor a fence nothing is submitted. Otherwise an empty submit on the
    // game's queue signals them, because the chosen image's copy has already completed.
    if (!semaphore && !fence) return VK_SUCCESS;
    auto submit = vkStruct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.signalSemaphoreCount = semaphore ? 1 : 0;
    submit.pSignalSemaphores = &semaphore;
    return game.vkQueueSubmit(queue, 1, &submit, fence);
}

void RemoteSwapchainGpu::releaseImages(const std::uint32_t* indices, std::uint32_t count) {
    std::lock_guard lock(acquireMutex_);
    // Indices outside the image list are ignored, and so is a null array.
    for (std::uint32_t i = 0; indices && i < count; ++i)
        if (indices[i] < acquired_.size()) acquired_[indices[i]] = false;
}

VkResult RemoteSwapchainGpu::waitForPresent(std::uint64_t presentId, std::uint64_t timeout) {
    std::uint64_t frame = 0;
    {
        std::lock_guard lock(acquireMutex_);
        auto it = presentIds_.find(presentId);
        // An unknown id, or one already evicted by rememberPresentId, returns success at once
        // instead of waiting.
        if (it == presentIds_.end()) return VK_SUCCESS;
        frame = it->second;
    }
    VkSemaphore shownTimeline = VK_NULL_HANDLE;
    {
        std::lock_guard lock(waitMutex_);
        // Without a Presenter there is no timeline to wait on, so the wait counts as done.
        if (presenterGone_ || !presenter_) return VK_SUCCESS;
        shownTimeline = presenter_->shownTimeline;
        ++waiters_;
    }
    // The wait goes in slices, so a retirement that needs the Presenter's
    // timeline gone does not have to outwait a game's long timeout.
    const std::uint64_t start = static_cast<std::uint64_t>(steadyClockNs());
    VkResult result = VK_TIMEOUT;
    for (;;) {
        const std::uint64_t elapsed = static_cast<std::uint64_t>(steadyClockNs()) - start;
        const std::uint64_t left = timeout > elapsed ? timeout - elapsed : 0;
        // Frame 0 waits for timeline value 1, frame 5 for value 6.
        const VkResult waited = waitEngine(shownTimeline, frame + 1, std::min(left, kWaitSliceNs));
        if (waited == VK_SUCCESS) {
            result = VK_SUCCESS;
            break;
        }
        // A device error, or a timeout on the final slice, ends the loop with VK_TIMEOUT. A 50 ms
        // timeout runs slices of 20, 20 and then about 10 ms, while a timeout of 0 polls once.
        if (waited != VK_TIMEOUT || left <= kWaitSliceNs) break;
        // A failed worker drops its jobs, so this frame is never shown: the
        // game learns it as from its other calls instead of waiting forever.
        if (failed()) {
            result = VK_ERROR_OUT_OF_DATE_KHR;
            break;
        }
        std::lock_guard lock(waitMutex_);
        if (presenterGone_) {
            // Once the Presenter is retired, the frame is counted as shown.
            result = VK_SUCCESS;
            break;
        }
    }
    {
        std::lock_guard lock(waitMutex_);
        --waiters_;
        if (waiters_ == 0) waitersLeft_.notify_all();
    }
    return result;
}

}  // namespace kestrelune::layer
