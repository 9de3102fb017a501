// One present of the game: the held frame's turn (dual_gpu_show.cpp), then
// the copy of the new frame into host memory and its job for the worker.
#include <stdexcept>
#include <string>

#include "engine/vk_struct.h"
#include "layer/clock.h"
#include "layer/dual/dual_gpu_copy_steps.h"
#include "layer/dual/dual_gpu_swapchain.h"
#include "layer/image_barrier.h"

namespace kestrelune::layer {

using dual::beginOneTime;
using dual::memoryBarrier;
using dual::wholeImageAt;
using quorvane::motion::check;
using quorvane::motion::vkStruct;

namespace {

// One second in nanoseconds, the longest slotReady waits for the engine's progress to free a host
// slot.
constexpr std::uint64_t kHostSlotWaitNs = 1'000'000'000;

}  // namespace

// Shows the held frame first, then copies the new image into host slot n & 1, queues a job for the
// worker and holds this frame. Fences from presentHeld go into this job, or are carried to the
// next job when the slot is not ready.
VkResult DualGpuSwapchain::present(VkQueue queue, std::uint32_t queueFamilyIndex,
                                   const VkPresentInfoKHR* info, PFN_vkQueuePresentKHR next) {
    // A failure recorded by the worker surfaces as an exception on the game's next present.
    if (failed.load(std::memory_order_acquire))
        throw std::runtime_error("dual-GPU worker: " + errorText);
    // Another game queue may be busy: the slots' own fences say when their
    // command buffers are free, the whole device would not.
    slots.prepareCommandPool(*gameDevice, queueFamilyIndex, generatedFrames,
                             [this] { waitForSlotFences(); });
    startWorker();

    VkResult result = VK_SUCCESS;
    std::vector<VkFence> fences;
    if (held.valid) result = presentHeld(queue, next, fences);

    const std::uint64_t n = frameCounter;
    CopyBackSlot& slot = slots[n];
    if (!slotReady(n, slot)) {
        // Host slot n & 1 may still be read by the upload of frame n - 2, or
        // the slot's copies still run: this frame is shown as it is, and the
        // next one takes its frame index.
        const VkResult shown = presentTiming->presentAt(queue, next, 0.0, *info);
        ++statistics.realFrames;
        carriedFences.insert(carriedFences.end(), fences.begin(), fences.end());
        return result < 0 ? result : shown;
    }
    // The copy is submitted before the job is queued, so the job's copyFence is already pending
    // when the worker can take it.
    copyCurrent(queue, *info, slot);
    schedule(slot);

    Job job;
    job.frameIndex = n;
    job.copyFence = slot.fence;
    // Fences carried from frames that skipped the copy join this job; the moved-from vector is
    // cleared to leave it surely empty.
    job.waitFences = std::move(carriedFences);
    carriedFences.clear();
    job.waitFences.insert(job.waitFences.end(), fences.begin(), fences.end());
    job.schedule = slot.schedule;
    job.useSchedule = pacerConfig.adaptive;
    {
        std::lock_guard lock(jobMutex);
        jobs.push_back(std::move(job));
    }
    jobReady.notify_one();

    held.valid = true;
    held.frameIndex = n;
    // Only the first swapchain's image index is kept, matching the first-entry records that
    // keepPresentExtensions keeps.
    held.imageIndex = info->pImageIndices[0];
    held.slot = &slot;
    keepPresentExtensions(info->pNext, kept);
    // The counter advances only for frames handed to the worker; a frame shown directly leaves n
    // for the next present.
    ++frameCounter;
    return result;
}

// Returns false rather than waiting longer: when the engine has not freed host slot n & 1 within a
// second, or the slot's copy and generated fences are not done within kSlotWaitSeconds. All
// submitted generated fences are waited on before any is reset, so a timeout leaves each one
// untouched.
bool DualGpuSwapchain::slotReady(std::uint64_t n, CopyBackSlot& slot) {
    if (const auto freed = hostSlotFreeValue(n, generatedFrames)) {
        if (context->waitProgress(*freed, kHostSlotWaitNs) != VK_SUCCESS) return false;
    }
    if (!slot.inUse) return true;
    const GameDevice& game = *gameDevice;
    // A fence still pending may be neither reset nor resubmitted.
    if (!waitForSlot(game, slot, kSlotWaitSeconds)) return false;
    for (std::size_t k = 0; k < slot.generatedFences.size(); ++k) {
        if (!slot.generatedSubmitted[k]) continue;
        if (!waitForFence(game, slot.generatedFences[k], kSlotWaitSeconds)) return false;
    }
    for (std::size_t k = 0; k < slot.generatedFences.size(); ++k) {
        if (!slot.generatedSubmitted[k]) continue;
        check(game.vkResetFences(game.device, 1, &slot.generatedFences[k]), "reset fence");
        slot.generatedSubmitted[k] = false;
    }
    return true;
}

void DualGpuSwapchain::copyCurrent(VkQueue queue, const VkPresentInfoKHR& info,
                                   CopyBackSlot& slot) {
    const GameDevice& game = *gameDevice;
    const std::uint64_t n = frameCounter;
    const std::uint32_t imageIndex = info.pImageIndices[0];
    if (imageIndex >= images.size())
        throw std::runtime_error("present of an image index the swapchain does not have");
    const VkImage image = images[imageIndex];
    const VkCommandBuffer commands = slot.copyCommands;
    beginOneTime(game, commands, "record copy to RAM");
    // The buffer's earlier copies are fenced, but their writes must still be
    // ordered before this one's.
    const VkMemoryBarrier before =
        memoryBarrier(VK_ACCESS_MEMORY_WRITE_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
    // The image moves from present layout to transfer source for the copy and back to present
    // layout before it is shown.
    const VkImageMemoryBarrier toSource =
        imageBarrier(image, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                     VK_ACCESS_MEMORY_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT);
    game.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                              VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &before, 0, nullptr, 1,
                              &toSource);
    // Real frames alternate between host slots by parity: frame 5 writes at 1 * slotStride, frame
    // 6 at offset 0.
    const VkBufferImageCopy region = wholeImageAt((n & 1) * frames->slotStride, extent);
    game.vkCmdCopyImageToBuffer(commands, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, gameBuffer,
                                1, &region);
    const VkMemoryBarrier toHost =
        memoryBarrier(VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT);
    const VkImageMemoryBarrier back =
        imageBarrier(image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                     VK_ACCESS_TRANSFER_READ_BIT, 0);
    game.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT,
                              VK_PIPELINE_STAGE_HOST_BIT | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0,
                              1, &toHost, 0, nullptr, 1, &back);
    check(game.vkEndCommandBuffer(commands), "record copy to RAM");

    check(game.vkResetFences(game.device, 1, &slot.fence), "submit copy to RAM");
    // The copy waits on the game's present semaphores at all stages, so it reads the finished
    // image, and signals copyDone once it ends.
    const std::vector<VkPipelineStageFlags> stages(info.waitSemaphoreCount,
                                                   VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    auto submit = vkStruct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.waitSemaphoreCount = info.waitSemaphoreCount;
    submit.pWaitSemaphores = info.pWaitSemaphores;
    submit.pWaitDstStageMask = stages.data();
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &slot.copyDone;
    check(game.vkQueueSubmit(queue, 1, &submit, slot.fence), "submit copy to RAM");
    slot.inUse = true;
}

// Feeds this present's time to the pacer and stores its plan in the slot for the job; the
// present-timing queue depth is passed only when timing is enabled, else -1. Statistics turn the
// pacer's seconds into milliseconds, 0.0166 s reading 16.6 ms.
void DualGpuSwapchain::schedule(CopyBackSlot& slot) {
    pacer.addGamePresent(steadySeconds());
    std::int32_t waiting = -1;
    if (presentTiming->enabled) {
        presentTiming->poll();
        waiting = presentTiming->presentsWaiting();
    }
    slot.schedule = pacer.schedule(waiting);
    statistics.gameMs = pacer.gameInterval() * 1000.0;
    statistics.refreshMs = pacer.refreshInterval() * 1000.0;
    statistics.step = pacer.step;
    statistics.correction = pacer.correction;
    statistics.displayJitterMs = pacer.displayJitter() * 1000.0;
    statistics.presentsWaiting = presentTiming->presentsWaiting();
}

}  // namespace kestrelune::layer
