// One frame into the window: acquire, copy or scale on the GPU, present.
#include <mutex>

#include "engine/context_types.h"
#include "engine/device.h"
#include "engine/vk_struct.h"
#include "engine/vulkan_error.h"
#include "layer/present_results.h"
#include "layer/remote/presenter.h"
#include "layer/remote/presenter_rules.h"

namespace kestrelune::layer {

namespace {

using quorvane::motion::vkStruct;

// Acquire gives up after 100 ms (the value is in nanoseconds).
constexpr std::uint64_t kAcquireWaitNs = 100000000ull;
// Fence waits give up after 1 s.
constexpr std::uint64_t kFenceWaitNs = 1000000000ull;

// One colour barrier on mip level 0, array layer 0; both queue family indices are ignored, so no
// ownership transfer happens.
VkImageMemoryBarrier2 colourBarrier(VkImage image, VkImageLayout from, VkImageLayout to,
                                    VkPipelineStageFlags2 srcStage, VkAccessFlags2 srcAccess,
                                    VkPipelineStageFlags2 dstStage, VkAccessFlags2 dstAccess) {
    auto barrier = vkStruct<VkImageMemoryBarrier2>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2);
    barrier.srcStageMask = srcStage;
    barrier.srcAccessMask = srcAccess;
    barrier.dstStageMask = dstStage;
    barrier.dstAccessMask = dstAccess;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    return barrier;
}

// Binary semaphores ignore the value, so callers pass 0 for them.
VkSemaphoreSubmitInfo semaphoreAt(VkSemaphore semaphore, std::uint64_t value,
                                  VkPipelineStageFlags2 stage) {
    auto info = vkStruct<VkSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO);
    info.semaphore = semaphore;
    info.value = value;
    info.stageMask = stage;
    return info;
}

}  // namespace

// Takes the next slot in turn, ensures a swapchain, acquires an image, records the copy, then
// submits it and presents under the device's queue mutex. Slots rotate by presentCount: with
// kSlotCount 8, calls 0 to 7 use slots 0 to 7 and call 8 reuses slot 0.
bool Presenter::presentFrame(const quorvane::motion::Image& image, VkSemaphore waitSemaphore,
                             std::uint64_t waitValue, VkSemaphore signalSemaphore,
                             std::uint64_t signalValue, double targetSeconds) {
    quorvane::motion::Device& d = *device;
    Slot& slot = slots[presentCount % kSlotCount];
    ++presentCount;
    // pending means the slot's fence went out with an earlier submission.
    if (slot.pending) {
        // A fence still in use can be neither reset nor handed to the next
        // copy: the slot stays busy and this frame is dropped instead.
        if (d.vkWaitForFences(d.device, 1, &slot.fence, VK_TRUE, kFenceWaitNs) != VK_SUCCESS) {
            // presentCount has already advanced, so the next frame tries the following slot rather
            // than this busy one.
            dropFrame(waitSemaphore, waitValue, signalSemaphore, signalValue);
            return false;
        }
        d.vkResetFences(d.device, 1, &slot.fence);
    }
    slot.pending = false;

    // createSwapchain can leave swapchain null while the window has a zero size; that frame is
    // then dropped.
    if (!swapchain) createSwapchain();
    if (!swapchain) {
        dropFrame(waitSemaphore, waitValue, signalSemaphore, signalValue);
        return false;
    }

    std::uint32_t index = 0;
    const VkResult acquired = d.vkAcquireNextImageKHR(d.device, swapchain, kAcquireWaitNs,
                                                      slot.acquired, VK_NULL_HANDLE, &index);
    // The acquire result goes to noteFault before its outcome is judged, so a fault the game must
    // hear is kept even when the frame is dropped.
    noteFault(acquired);
    const AcquireOutcome outcome = acquireOutcome(acquired);
    if (outcome != AcquireOutcome::Present) {
        // The signal goes out first, so a failed re-creation leaves no
        // waiter of the signal semaphore stuck.
        dropFrame(waitSemaphore, waitValue, signalSemaphore, signalValue);
        if (outcome == AcquireOutcome::Recreate) createSwapchain();
        return false;
    }

    // index comes from this swapchain's acquire, so it addresses images as filled for the current
    // swapchain.
    recordCopy(slot, image, images[index]);

    // The copy waits at transfer for the image acquisition and, when present, the caller's
    // timeline at waitValue; without waitSemaphore the count is 1 and only the first entry is
    // read.
    VkSemaphoreSubmitInfo waits[2] = {
        semaphoreAt(slot.acquired, 0, VK_PIPELINE_STAGE_2_TRANSFER_BIT),
        semaphoreAt(waitSemaphore, waitValue, VK_PIPELINE_STAGE_2_TRANSFER_BIT)};
    // slot.copied releases the present below; the caller's semaphore reaches signalValue once the
    // copy is done, and the count drops to 1 when there is none.
    VkSemaphoreSubmitInfo signals[2] = {
        semaphoreAt(slot.copied, 0, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT),
        semaphoreAt(signalSemaphore, signalValue, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT)};
    auto commands =
        vkStruct<VkCommandBufferSubmitInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO);
    commands.commandBuffer = slot.commandBuffer;
    auto submit = vkStruct<VkSubmitInfo2>(VK_STRUCTURE_TYPE_SUBMIT_INFO_2);
    submit.waitSemaphoreInfoCount = waitSemaphore ? 2 : 1;
    submit.pWaitSemaphoreInfos = waits;
    submit.commandBufferInfoCount = 1;
    submit.pCommandBufferInfos = &commands;
    submit.signalSemaphoreInfoCount = signalSemaphore ? 2 : 1;
    submit.pSignalSemaphoreInfos = signals;

    // The timing request is chained onto the present only when presentTiming is set.
    const VkPresentTimingInfoEXT timingInfo =
        presentTimingRequest(timingStage, relativeTargets, targetSeconds);
    auto timings = vkStruct<VkPresentTimingsInfoEXT>(VK_STRUCTURE_TYPE_PRESENT_TIMINGS_INFO_EXT);
    timings.swapchainCount = 1;
    timings.pTimingInfos = &timingInfo;
    auto present = vkStruct<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR,
                                              presentTiming ? &timings : nullptr);
    present.waitSemaphoreCount = 1;
    present.pWaitSemaphores = &slot.copied;
    present.swapchainCount = 1;
    present.pSwapchains = &swapchain;
    present.pImageIndices = &index;

    // Holding the mutex for both calls keeps any other submission on this queue from landing
    // between the copy and its present.
    VkResult presented = VK_SUCCESS;
    {
        // The copy and its present go out in one holding of the mutex.
        std::lock_guard lock(d.queueMutex);
        quorvane::motion::check(d.vkQueueSubmit2(d.presentQueue, 1, &submit, slot.fence),
                                "submit present copy");
        presented = d.vkQueuePresentKHR(d.presentQueue, &present);
        // A full timing queue is answered by presenting again without the timing chain; that retry
        // is not counted in presentsIssued, so presentsIssued minus timingsReceived still matches
        // the outstanding timed presents.
        if (presented == VK_ERROR_PRESENT_TIMING_QUEUE_FULL_EXT) {
            present.pNext = nullptr;
            presented = d.vkQueuePresentKHR(d.presentQueue, &present);
        } else if (presentTiming && presentCounts(presented)) {
            ++presentsIssued;
        }
    }
    noteFault(presented);
    // Set even when the present failed, because the submission above already carries slot.fence.
    slot.pending = true;
    if (presentWantsRecreate(presented)) {
        // The copy into the old swapchain's image must finish before re-creation; the wait's
        // result is not checked.
        d.vkWaitForFences(d.device, 1, &slot.fence, VK_TRUE, kFenceWaitNs);
        createSwapchain();
    }
    // True whenever the present call was made, whatever it returned; faults the game must hear are
    // left in windowFault.
    return true;
}

void Presenter::noteFault(VkResult result) {
    // Only the first such fault is kept; later ones never overwrite it.
    if (windowFault == VK_SUCCESS && gameMustHear(result)) windowFault = result;
}

void Presenter::recordCopy(const Slot& slot, const quorvane::motion::Image& image,
                           VkImage target) const {
    quorvane::motion::Device& d = *device;
    VkCommandBuffer cb = slot.commandBuffer;
    // Allowed because the pool was created with VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT.
    d.vkResetCommandBuffer(cb, 0);
    auto begin = vkStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    d.vkBeginCommandBuffer(cb, &begin);

    // The source stays in GENERAL while earlier writes to it are made visible to transfer reads;
    // the target moves from UNDEFINED, which discards its old contents, to a transfer destination.
    const VkImageMemoryBarrier2 before[2] = {
        colourBarrier(image.image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL,
                      VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT,
                      VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_READ_BIT),
        colourBarrier(target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                      VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_NONE,
                      VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT)};
    auto dependency = vkStruct<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
    dependency.imageMemoryBarrierCount = 2;
    dependency.pImageMemoryBarriers = before;
    d.vkCmdPipelineBarrier2(cb, &dependency);

    const VkImageSubresourceLayers layers{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    // A plain copy only when copiesWithoutScaling accepts the sizes; otherwise a linear blit
    // stretches, for example, a 1920x1080 image across a 2560x1440 swapchain extent.
    if (copiesWithoutScaling(image.width, image.height, extent)) {
        VkImageCopy region{};
        region.srcSubresource = layers;
        region.dstSubresource = layers;
        region.extent = {image.width, image.height, 1};
        d.vkCmdCopyImage(cb, image.image, VK_IMAGE_LAYOUT_GENERAL, target,
                         VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    } else {
        VkImageBlit region{};
        region.srcSubresource = layers;
        region.srcOffsets[1] = {static_cast<std::int32_t>(image.width),
                                static_cast<std::int32_t>(image.height), 1};
        region.dstSubresource = layers;
        region.dstOffsets[1] = {static_cast<std::int32_t>(extent.width),
                                static_cast<std::int32_t>(extent.height), 1};
        d.vkCmdBlitImage(cb, image.image, VK_IMAGE_LAYOUT_GENERAL, target,
                         VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region, VK_FILTER_LINEAR);
    }

    // Returns the target to PRESENT_SRC_KHR once the transfer write is done, as the present
    // requires.
    const VkImageMemoryBarrier2 after =
        colourBarrier(target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                      VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                      VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_NONE);
    dependency.imageMemoryBarrierCount = 1;
    dependency.pImageMemoryBarriers = &after;
    d.vkCmdPipelineBarrier2(cb, &dependency);
    d.vkEndCommandBuffer(cb);
}

// Keeps the caller's semaphore chain moving when no frame is shown: an empty batch waits on the
// caller's semaphore if one is given, then signals signalValue, so whoever waits on it is
// released. Without a signal semaphore there is nothing to release and nothing is submitted.
void Presenter::dropFrame(VkSemaphore waitSemaphore, std::uint64_t waitValue,
                          VkSemaphore signalSemaphore, std::uint64_t signalValue) {
    if (!signalSemaphore) return;
    quorvane::motion::Device& d = *device;
    const VkSemaphoreSubmitInfo wait =
        semaphoreAt(waitSemaphore, waitValue, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT);
    const VkSemaphoreSubmitInfo signal =
        semaphoreAt(signalSemaphore, signalValue, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT);
    auto submit = vkStruct<VkSubmitInfo2>(VK_STRUCTURE_TYPE_SUBMIT_INFO_2);
    submit.waitSemaphoreInfoCount = waitSemaphore ? 1 : 0;
    submit.pWaitSemaphoreInfos = &wait;
    submit.signalSemaphoreInfoCount = 1;
    submit.pSignalSemaphoreInfos = &signal;
    // Uses no slot and no fence, but still takes the device's queue mutex like every other
    // submission to presentQueue.
    std::lock_guard lock(d.queueMutex);
    d.vkQueueSubmit2(d.presentQueue, 1, &submit, VK_NULL_HANDLE);
}

}  // namespace kestrelune::layer
