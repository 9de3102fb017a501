// One real frame of the game with the generated frames that belong before
// it. Timeline values are the engine's frame protocol.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "engine/frame_protocol.h"
#include "engine/vulkan_error.h"
#include "layer/clock.h"
#include "layer/game_side/generated_image.h"
#include "layer/present_failure.h"
#include "layer/same_gpu/copy_commands.h"
#include "layer/same_gpu/fg_rules.h"
#include "layer/same_gpu/fg_swapchain.h"

namespace kestrelune::layer {

using quorvane::motion::check;
using quorvane::motion::frameDoneValue;
using quorvane::motion::generatedReadyValue;
using quorvane::motion::inputReadyValue;

VkResult FgSwapchain::present(VkQueue queue, std::uint32_t queueFamily,
                              const VkPresentInfoKHR* info, PFN_vkQueuePresentKHR next) {
    const GameDevice& game = *gameDevice;
    slots.prepareCommandPool(game, queueFamily, generatedFrames,
                             [this] { waitForSlots("the queue family changed"); });
    if (!layoutsReady) initialiseLayouts(queue);
    const std::uint64_t n = frameIndex;
    GameSlot& slot = slots[n];
    if (slot.inUse) {
        // Re-recording or resetting under a GPU that still runs the slot would
        // corrupt it; the game's semaphores are still untouched here.
        if (!waitForSlot(game, slot, kSlotWaitSeconds))
            throw std::runtime_error("a frame from eight presents ago is still on the GPU");
        check(game.vkResetFences(game.device, 1, &slot.fence), "reset fence");
        slot.inUse = false;
    }
    const std::uint32_t imageIndex = info->pImageIndices[0];
    if (imageIndex >= swapchainImages.size())
        throw std::runtime_error("present of an image index the swapchain does not have");

    std::vector<VkSemaphore> waits(info->pWaitSemaphores,
                                   info->pWaitSemaphores + info->waitSemaphoreCount);
    std::vector<std::uint64_t> waitValues(waits.size(), 0);
    if (n > 0) {
        waits.push_back(progress);
        waitValues.push_back(frameDoneValue(n - 1, generatedFrames));
    }
    std::function<void(VkCommandBuffer)> depthCopy;
    frameDepthMode = 0;
    if (depthEnabled) {
        const DepthFrame depth = chooseDepth();
        frameDepthMode = depth.mode;
        if (depth.copy) depthCopy = [this, n](VkCommandBuffer c) { recordDepthCopy(c, n); };
    }
    recordCopy(game, hdr, {width, height}, slot.copyCommands,
               {swapchainImages[imageIndex], VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                VK_IMAGE_LAYOUT_PRESENT_SRC_KHR},
               {inputs[n & 1].image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL}, true,
               depthCopy);
    submit(game, queue, slot.copyCommands, waits, waitValues, {progress, slot.copyDone},
           {inputReadyValue(n, generatedFrames), 0}, VK_NULL_HANDLE);

    // From here on the game's semaphores are consumed: whatever fails, the
    // real frame is shown waiting on the copy, and only then is it reported.
    double delay = 0.0;
    std::uint32_t generated = 0;
    VkResult generatedStop = VK_SUCCESS;
    std::optional<std::string> failure;
    try {
        generatedStop = generateAndShow(queue, slot, next, delay, generated);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    VkResult real = VK_ERROR_UNKNOWN;
    try {
        real = presentReal(queue, slot, *info, next, delay);
    } catch (const std::exception& e) {
        endFrame(queue, slot, 0);
        throw PresentFailure(failure.value_or(e.what()), PresentProgress::waitsConsumed);
    }
    ++frameIndex;
    ++statistics.realFrames;
    // Without its generated frames copied out, the engine's frame is left
    // to the teardown to release.
    if (auto ended = endFrame(queue, slot, failure ? 0 : n + 1); ended && !failure)
        failure = std::move(ended);
    if (failure) throw PresentFailure(*failure, PresentProgress::realFramePresented, real);
    if (dumpFrame != 0 && dumpFrame == n) {
        try {
            dumpImages(n, generated, slot);
        } catch (const std::exception& e) {
            throw PresentFailure(e.what(), PresentProgress::realFramePresented, real);
        }
    }
    return presentResult(generatedStop, real);
}

std::optional<std::string> FgSwapchain::endFrame(VkQueue queue, GameSlot& slot,
                                                 std::uint64_t consumedValue) noexcept {
    // The fence follows the frame's last present on the queue, so once it
    // signals every semaphore of the slot, the presents' included, is free.
    std::optional<std::string> failure;
    if (consumedValue != 0) {
        try {
            submit(*gameDevice, queue, VK_NULL_HANDLE, {}, {}, {consumed}, {consumedValue},
                   slot.fence);
            slot.inUse = true;
            return failure;
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    // The fence alone still lets the slot's objects go once the GPU is done.
    try {
        submit(*gameDevice, queue, VK_NULL_HANDLE, {}, {}, {}, {}, slot.fence);
        slot.inUse = true;
    } catch (const std::exception& e) {
        unfencedWork = true;
        if (!failure) failure = e.what();
    }
    return failure;
}

VkResult FgSwapchain::generateAndShow(VkQueue queue, GameSlot& slot, PFN_vkQueuePresentKHR next,
                                      double& delay, std::uint32_t& generated) {
    const GameDevice& game = *gameDevice;
    const std::uint64_t n = frameIndex;
    pacer.addGamePresent(presentClock ? presentClock() : steadySeconds());
    std::int32_t waiting = -1;
    if (timing->enabled) {
        timing->poll();
        if (timing->enabled) waiting = timing->presentsWaiting();
    }
    const PresentSchedule schedule = pacer.schedule(waiting);
    statistics.gameMs = pacer.gameInterval() * 1000.0;
    statistics.refreshMs = pacer.refreshInterval() * 1000.0;
    statistics.step = pacer.step;
    statistics.correction = pacer.correction;
    statistics.displayJitterMs = pacer.displayJitter() * 1000.0;
    statistics.presentsWaiting = waiting;

    const std::uint32_t count = generatedToShow(n, schedule.count);
    // Into frame n's uniform slots only, once the engine is done with the
    // frame that used them before: earlier frames keep their own mode.
    if (depthEnabled) context->setFrameDepthMode(n, frameDepthMode);
    if (pacing.adaptive)
        context->submit(n, count, schedule.t.data());
    else
        context->submit(n, count);
    generated = count;
    delay = targetDelay(pacing, schedule);

    VkResult stop = VK_SUCCESS;
    for (std::uint32_t i = 0; i < count; ++i) {
        const GeneratedImage image = acquireGeneratedImage(
            game, swapchain, slot.acquireSemaphores[i], swapchainImages.size());
        // Without an image in time, waiting again for each of the rest would
        // only add delay.
        if (image.step == AcquireStep::skip) break;
        if (image.step == AcquireStep::stop) {
            stop = image.result;
            break;
        }
        const std::uint32_t index = image.index;
        recordCopy(
            game, hdr, {width, height}, slot.generatedCommands[i],
            {outputs[i].image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL},
            {swapchainImages[index], VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR},
            false, {});
        submit(game, queue, slot.generatedCommands[i], {slot.acquireSemaphores[i], progress},
               {0, generatedReadyValue(n, generatedFrames, i)}, {slot.presentSemaphores[i]}, {0},
               VK_NULL_HANDLE);
        const VkResult shown = presentGeneratedImage(*timing, queue, next, delay, swapchain,
                                                     slot.presentSemaphores[i], index);
        if (!presentShown(shown)) {
            stop = shown;
            break;
        }
        ++statistics.generatedShown;
    }
    return stop;
}

VkResult FgSwapchain::presentReal(VkQueue queue, const GameSlot& slot, const VkPresentInfoKHR& info,
                                  PFN_vkQueuePresentKHR next, double delay) {
    // The copy already waited for the game's semaphores.
    VkPresentInfoKHR real = info;
    real.waitSemaphoreCount = 1;
    real.pWaitSemaphores = &slot.copyDone;
    return timing->presentAt(queue, next, delay, real);
}

}  // namespace kestrelune::layer
