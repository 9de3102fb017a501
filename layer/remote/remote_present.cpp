#include <exception>
#include <mutex>

#include "engine/context.h"
#include "engine/vk_struct.h"
#include "engine/vulkan_error.h"
#include "layer/clock.h"
#include "layer/game_commands.h"
#include "layer/remote/remote_rules.h"
#include "layer/remote/remote_swapchain_gpu.h"
#include "layer/second_gpu/second_gpu_rules.h"
#include "layer/second_gpu/shared_frame_buffer.h"

namespace kestrelune::layer {

using quorvane::motion::check;
using quorvane::motion::vkStruct;

namespace {

// The upload of the frame that used the same host slot gets this long.
constexpr std::uint64_t kSlotReuseNs = 1'000'000'000;
// How long a change of the presenting queue family waits for our copies.
constexpr std::uint64_t kCopyFinishNs = 5'000'000'000;
// Not in every installed header.
constexpr auto kPresentId2Type = static_cast<VkStructureType>(1000479001);
constexpr auto kPresentFenceType = static_cast<VkStructureType>(1000275001);

// The first present id of a VkPresentIdKHR or VkPresentId2KHR, which share
// their layout; 0 when it names none.
std::uint64_t presentIdOf(const VkBaseInStructure* structure) {
    // Only the fields both structs share are read, and only the first id, just as queueFrame
    // handles only the first image index.
    auto* ids = reinterpret_cast<const VkPresentIdKHR*>(structure);
    if (ids->swapchainCount == 0 || !ids->pPresentIds) return 0;
    return ids->pPresentIds[0];
}

// VkSwapchainPresentFenceInfoEXT's layout.
struct PresentFenceInfo {
    VkStructureType sType;
    const void* pNext;
    // queueFrame uses only the first fence.
    std::uint32_t swapchainCount;
    const VkFence* pFences;
};

}  // namespace

RemotePresent RemoteSwapchainGpu::present(VkQueue queue, std::uint32_t queueFamily,
                                          const VkPresentInfoKHR* info) {
    // The window's swapchain failed in a way the game must hear of: the frame
    // is not taken, as a real swapchain would not take it.
    if (const VkResult fault = windowFault_.load(); fault != VK_SUCCESS) return {fault, false};
    try {
        if (info) return queueFrame(queue, queueFamily, *info);
        // A null info is treated as a failure, so every later present and acquisition answers
        // out-of-date.
        fail("a present without present info");
    } catch (const std::exception& e) {
        fail(e.what());
    } catch (...) {
        fail("an unknown error");
    }
    return {VK_ERROR_OUT_OF_DATE_KHR, false};
}

void RemoteSwapchainGpu::prepareCopyCommands(std::uint32_t queueFamily) {
    // Command buffers belong to one queue family, so a present from another family rebuilds the
    // pool.
    if (copyPool_ && copyPoolFamily_ == queueFamily) return;
    const GameDevice& game = *gameDevice_;
    if (copyPool_) {
        std::uint64_t lastCopy = 0;
        {
            std::lock_guard lock(acquireMutex_);
            lastCopy = lastCopyValue_;
        }
        // The pool may be destroyed only after the last submitted copy has finished. A lastCopy of
        // 0 means nothing has been submitted yet, since copy values start at 1.
        if (lastCopy > 0 && waitGame(copyTimeline_, lastCopy, kCopyFinishNs) != VK_SUCCESS)
            throw std::runtime_error("copies to RAM did not finish on the game's GPU");
        game.vkDestroyCommandPool(game.device, copyPool_, nullptr);
        copyPool_ = VK_NULL_HANDLE;
        // These are reset before the new pool is created. If creation below throws, the next call
        // then builds again instead of matching a destroyed pool.
        copyPoolFamily_ = 0xFFFFFFFF;
        copyCommandBuffers_.clear();
    }
    copyPool_ = createGameCommandPool(game, queueFamily);
    copyPoolFamily_ = queueFamily;
    // There is one command buffer per virtual image, indexed the same way as virtualImages_.
    copyCommandBuffers_ = allocateGameCommandBuffers(
        game, copyPool_, static_cast<std::uint32_t>(virtualImages_.size()), "command buffers");
}

void RemoteSwapchainGpu::recordHostCopy(std::uint32_t imageIndex, std::uint64_t frame) {
    const GameDevice& game = *gameDevice_;
    const VkCommandBuffer commands = copyCommandBuffers_[imageIndex];
    const VkImage image = virtualImages_[imageIndex];
    check(game.vkResetCommandBuffer(commands, 0), "record copy to RAM");
    auto begin = vkStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    check(game.vkBeginCommandBuffer(commands, &begin), "record copy to RAM");

    // The game hands the image over in present layout. It moves to transfer-source for the copy
    // and is put back by the second barrier, so it returns to the pool in the layout it was
    // presented in.
    auto toSource = vkStruct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    toSource.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    toSource.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    toSource.oldLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    toSource.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    toSource.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    toSource.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    toSource.image = image;
    toSource.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    game.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                              VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                              &toSource);

    VkBufferImageCopy region{};
    // Frames alternate between two slots: frame 6 writes at offset 0 and frame 7 at slotStride. A
    // slot is therefore reused every second frame, which is why queueFrame first waits for it to
    // be free.
    region.bufferOffset = (frame % 2) * sharedFrames_->slotStride;
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {extent_.width, extent_.height, 1};
    game.vkCmdCopyImageToBuffer(commands, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                sharedBuffer_, 1, &region);

    // Makes the transfer writes visible to host reads once copyTimeline_ is signalled.
    auto toHost = vkStruct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
    toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    auto back = toSource;
    back.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    back.dstAccessMask = 0;
    back.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    back.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    game.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT,
                              VK_PIPELINE_STAGE_HOST_BIT | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0,
                              1, &toHost, 0, nullptr, 1, &back);
    check(game.vkEndCommandBuffer(commands), "record copy to RAM");
}

void RemoteSwapchainGpu::submitPresentBatch(VkQueue queue, const VkPresentInfoKHR& info,
                                            const VkCommandBuffer* copy, std::uint64_t copyValue,
                                            VkFence fence) {
    const GameDevice& game = *gameDevice_;
    std::vector<VkPipelineStageFlags> stages(info.waitSemaphoreCount,
                                             VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    // The chained struct is needed for the timeline signal. Vulkan ignores its wait values, all 0,
    // for the binary semaphores a present waits on.
    std::vector<std::uint64_t> waitValues(info.waitSemaphoreCount, 0);
    auto values =
        vkStruct<VkTimelineSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO);
    values.waitSemaphoreValueCount = info.waitSemaphoreCount;
    values.pWaitSemaphoreValues = waitValues.data();
    values.signalSemaphoreValueCount = 1;
    values.pSignalSemaphoreValues = &copyValue;
    auto submit = vkStruct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.pNext = &values;
    submit.waitSemaphoreCount = info.waitSemaphoreCount;
    submit.pWaitSemaphores = info.pWaitSemaphores;
    submit.pWaitDstStageMask = stages.data();
    // A dropped frame submits no commands. It still waits on the game's semaphores and signals
    // copyTimeline_ and the fence, so its image is freed in submission order.
    submit.commandBufferCount = copy ? 1 : 0;
    submit.pCommandBuffers = copy;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &copyTimeline_;
    check(game.vkQueueSubmit(queue, 1, &submit, fence), "submit copy to RAM");
}

RemotePresent RemoteSwapchainGpu::queueFrame(VkQueue queue, std::uint32_t queueFamily,
                                             const VkPresentInfoKHR& info) {
    // Only the first image index is handled. A missing index list becomes ~0u, which fails the
    // range check.
    const std::uint32_t imageIndex = info.pImageIndices ? info.pImageIndices[0] : ~0u;
    if (failed() || imageIndex >= virtualImages_.size()) return {VK_ERROR_OUT_OF_DATE_KHR, false};
    prepareCopyCommands(queueFamily);

    VkFence fence = VK_NULL_HANDLE;
    // The loop does not stop at the first match, so if the chain carries several fence entries,
    // the last one with a fence wins.
    for (auto* next = static_cast<const VkBaseInStructure*>(info.pNext); next; next = next->pNext)
        if (next->sType == kPresentFenceType) {
            auto* fences = reinterpret_cast<const PresentFenceInfo*>(next);
            if (fences->swapchainCount != 0 && fences->pFences) fence = fences->pFences[0];
        }
    // Presents on one swapchain are serialised by the game, so the frame
    // number read here is still free when it is taken below.
    std::uint64_t frame = 0;
    std::uint64_t copyValue = 0;
    {
        std::lock_guard lock(acquireMutex_);
        frame = frameCounter_;
        // The copy value is one past the last one submitted, including submits of dropped frames,
        // so copyTimeline_ values never repeat.
        copyValue = lastCopyValue_ + 1;
    }
    bool copies = true;
    // When hostSlotFreeValue returns a value, the engine's progress timeline is waited on for up
    // to one second. Only a timeout drops the frame; any other result still copies.
    if (const auto slotFree = hostSlotFreeValue(frame, generatedFrames_))
        copies = copiesIntoHostSlot(waitEngine(context_->progress(), *slotFree, kSlotReuseNs));

    // A frame that would overwrite a slot still being uploaded is dropped.
    // Its present still waits for the game's semaphores, signals the fence
    // and frees the image, but takes no frame number and leaves no present id
    // to wait for: the engine needs its frames without gaps, so the next
    // present carries this number.
    if (copies) recordHostCopy(imageIndex, frame);
    submitPresentBatch(queue, info, copies ? &copyCommandBuffers_[imageIndex] : nullptr, copyValue,
                       fence);
    {
        std::lock_guard lock(acquireMutex_);
        // The image can be acquired again at once, but chooseImage hands it out only after
        // copyTimeline_ reaches copyValue.
        acquired_[imageIndex] = false;
        releaseValues_[imageIndex] = copyValue;
        lastCopyValue_ = copyValue;
        if (copies) {
            frameCounter_ = frame + 1;
            for (auto* next = static_cast<const VkBaseInStructure*>(info.pNext); next;
                 next = next->pNext)
                if (next->sType == VK_STRUCTURE_TYPE_PRESENT_ID_KHR ||
                    next->sType == kPresentId2Type)
                    rememberPresentId(presentIds_, presentIdOf(next), frame);
        }
    }
    // A dropped frame still reports success to the game, but as not taken, and no job is queued.
    if (!copies) return {VK_SUCCESS, false};

    Job job;
    job.frameIndex = frame;
    job.copyValue = copyValue;
    {
        std::lock_guard lock(pacerMutex_);
        pacer_.addGamePresent(steadySeconds());
        // The game's present time is fed to the pacer before scheduling. The schedule also depends
        // on how many presents are still waiting.
        job.schedule = pacer_.schedule(presentsWaiting_.load());
    }
    {
        std::lock_guard lock(jobMutex_);
        jobs_.push_back(job);
    }
    // The notification comes after jobMutex_ is released, and the worker takes the job from jobs_.
    jobReady_.notify_one();
    return {VK_SUCCESS, true};
}

}  // namespace kestrelune::layer
