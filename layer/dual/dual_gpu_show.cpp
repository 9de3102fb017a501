// The held real frame's turn: its generated frames, each copied from host
// memory into a swapchain image of its own and presented, then the frame
// itself with the present extensions the game gave it.
#include <algorithm>
#include <mutex>

#include "engine/vk_struct.h"
#include "layer/dual/dual_gpu_copy_steps.h"
#include "layer/dual/dual_gpu_swapchain.h"
#include "layer/game_side/generated_image.h"
#include "layer/image_barrier.h"
#include "layer/log.h"
#include "layer/present_results.h"
#include "layer/settings.h"

namespace kestrelune::layer {

using dual::beginOneTime;
using dual::memoryBarrier;
using dual::wholeImageAt;
using quorvane::motion::check;
using quorvane::motion::vkStruct;

namespace {

// Each generated frame gets up to 250 ms of its own to reach host memory. A frame that misses it
// counts as late and is skipped, and the next one still gets its own wait, so a turn can stall for
// up to count × 250 ms.
constexpr std::uint64_t kCopiedBackWaitNs = 250'000'000;

}  // namespace

// Shows the generated frames in order. For each one it waits on the bridge timeline, acquires a
// swapchain image, copies the frame out of host memory and presents it at the paced target. It
// then presents the held real frame with the game's kept extensions. A failed acquire or present
// stops the generated frames, but the real frame is still presented, and both results are merged
// into the return value.
VkResult DualGpuSwapchain::presentHeld(VkQueue queue, PFN_vkQueuePresentKHR next,
                                       std::vector<VkFence>& fences) {
    const GameDevice& game = *gameDevice;
    quorvane::motion::Device& engine = *engineDevice;
    CopyBackSlot& slot = *held.slot;
    const std::uint64_t m = held.frameIndex;
    const double target = targetDelay(pacerConfig, slot.schedule);
    // Per-slot vectors hold exactly generatedFrames entries, so a schedule asking for more is cut
    // to that many.
    const std::uint32_t count = std::min(slot.schedule.count, generatedFrames);

    // Keeps the first stopping result from an acquire or a generated present; VK_SUCCESS means
    // none stopped.
    VkResult generatedStop = VK_SUCCESS;
    std::uint32_t late = 0;
    std::uint32_t shownNow = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint64_t copied = copiedBackValue(m, generatedFrames, k);
        auto wait = vkStruct<VkSemaphoreWaitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO);
        wait.semaphoreCount = 1;
        wait.pSemaphores = &bridge->timeline;
        wait.pValues = &copied;
        // On time-out no image is acquired, so no semaphore of this index is used this turn.
        if (engine.vkWaitSemaphores(engine.device, &wait, kCopiedBackWaitNs) != VK_SUCCESS) {
            ++late;
            continue;
        }

        const GeneratedImage image =
            acquireGeneratedImage(game, swapchain, slot.acquireSemaphores[k], images.size());
        // A skipped acquire is neither late nor shown, so it does not move the late-frames note.
        if (image.step == AcquireStep::skip) continue;
        if (image.step == AcquireStep::stop) {
            generatedStop = image.result;
            break;
        }
        const std::uint32_t index = image.index;

        const VkCommandBuffer commands = slot.generatedCommands[k];
        beginOneTime(game, commands, "record copy from RAM");
        const VkMemoryBarrier fromHost =
            memoryBarrier(VK_ACCESS_HOST_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT);
        // UNDEFINED as the old layout drops the image's contents, which is harmless because the
        // copy overwrites the whole image.
        const VkImageMemoryBarrier toTarget =
            imageBarrier(images[index], VK_IMAGE_LAYOUT_UNDEFINED,
                         VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT);
        game.vkCmdPipelineBarrier(
            commands, VK_PIPELINE_STAGE_HOST_BIT | VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &fromHost, 0, nullptr, 1, &toTarget);
        // Generated frame k sits at host slot k + 2, the same offset the worker copies it back to;
        // for k = 0 that is 2 × slotStride.
        const VkBufferImageCopy region = wholeImageAt((k + 2) * frames->slotStride, extent);
        game.vkCmdCopyBufferToImage(commands, gameBuffer, images[index],
                                    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        const VkImageMemoryBarrier toPresent =
            imageBarrier(images[index], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                         VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_ACCESS_TRANSFER_WRITE_BIT, 0);
        game.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                  VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr, 0, nullptr,
                                  1, &toPresent);
        check(game.vkEndCommandBuffer(commands), "record copy from RAM");

        // The copy may not reach its transfer stage before the presentation engine has released
        // the acquired image.
        const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
        auto submit = vkStruct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
        submit.waitSemaphoreCount = 1;
        submit.pWaitSemaphores = &slot.acquireSemaphores[k];
        submit.pWaitDstStageMask = &stage;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &commands;
        submit.signalSemaphoreCount = 1;
        submit.pSignalSemaphores = &slot.presentSemaphores[k];
        check(game.vkQueueSubmit(queue, 1, &submit, slot.generatedFences[k]),
              "submit copy from RAM");
        // Only fences of frames actually submitted are handed to the caller and waited for later.
        slot.generatedSubmitted[k] = true;

        // The present waits on the semaphore that the copy's submit signals.
        const VkResult shown = presentGeneratedImage(*presentTiming, queue, next, target, swapchain,
                                                     slot.presentSemaphores[k], index);
        if (!presentShown(shown)) {
            generatedStop = shown;
            break;
        }
        ++statistics.generatedShown;
        ++shownNow;
    }
    // Runs after every generated frame has been tried, so one turn's late and shown counts are
    // judged together.
    reportLateFrames(late, shownNow);

    auto real = vkStruct<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
    // The chain points into `kept`, which must stay unchanged until this present returns.
    real.pNext = keptChain(kept);
    real.waitSemaphoreCount = 1;
    real.pWaitSemaphores = &slot.copyDone;
    real.swapchainCount = 1;
    real.pSwapchains = &swapchain;
    real.pImageIndices = &held.imageIndex;
    const VkResult result = presentTiming->presentAt(queue, next, target, real);
    ++statistics.realFrames;
    held.valid = false;

    // Zero means no dump is set, so frame 0 can never be dumped.
    if (dumpFrameIndex != 0 && dumpFrameIndex == m) dumpFrame(m);

    for (std::size_t k = 0; k < slot.generatedFences.size(); ++k)
        if (slot.generatedSubmitted[k]) fences.push_back(slot.generatedFences[k]);
    // Merges the stopping result of the generated frames with the real present's result.
    return presentResult(generatedStop, result);
}

void DualGpuSwapchain::reportLateFrames(std::uint32_t late, std::uint32_t shown) {
    // The usual frame changes nothing: no settings lock on every present.
    if (late == 0 && !skippingLate) return;
    LayerSettings& s = settings();
    // The note lives in shared settings, so it is read and written under the settings mutex.
    std::lock_guard lock(s.mutex);
    const LateFrames after = lateFrames(skippingLate, late, shown, s.note);
    skippingLate = after.skipping;
    if (after.note) s.note = *after.note;
    if (after.started) log("%s", kLateFramesNote);
}

}  // namespace kestrelune::layer
