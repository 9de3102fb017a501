/*
 * Records and submits the copies between game images and engine images on the game's queue.
 * recordCopy resets a command buffer, moves both images into layouts a transfer accepts, copies or
 * blits the whole extent, moves both into their final layouts and lets the caller append more
 * commands before ending. submit then sends that buffer, or none, in one batch with binary and
 * timeline semaphores chained together. The buffer given to recordCopy must not be pending on the
 * GPU, since it is reset at once.
 */
#include "layer/same_gpu/copy_commands.h"

#include "engine/vk_struct.h"
#include "engine/vulkan_error.h"
#include "layer/image_barrier.h"
#include "layer/same_gpu/fg_rules.h"

namespace kestrelune::layer {

using quorvane::motion::check;
using quorvane::motion::vkStruct;

void recordCopy(const GameDevice& game, bool hdr, VkExtent2D extent, VkCommandBuffer commands,
                const CopyEnd& source, const CopyEnd& target, bool finalRead,
                const std::function<void(VkCommandBuffer)>& extra) {
    game.vkResetCommandBuffer(commands, 0);
    auto begin = vkStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    // Each recording is submitted once and then recorded again before its next use.
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    game.vkBeginCommandBuffer(commands, &begin);

    // GENERAL images stay in GENERAL; any other layout goes to the transfer-optimal one, e.g. a
    // swapchain source in PRESENT_SRC_KHR becomes TRANSFER_SRC_OPTIMAL.
    const VkImageLayout sourceLayout = copyLayout(source.current, true);
    const VkImageLayout targetLayout = copyLayout(target.current, false);
    // The target waits on earlier reads as well as writes, so the copy cannot overwrite data still
    // being read. A target whose current layout is UNDEFINED loses its old contents, which the
    // full-extent copy replaces anyway.
    const VkImageMemoryBarrier before[2] = {
        imageBarrier(source.image, source.current, sourceLayout, VK_ACCESS_MEMORY_WRITE_BIT,
                     VK_ACCESS_TRANSFER_READ_BIT),
        imageBarrier(target.image, target.current, targetLayout,
                     VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT,
                     VK_ACCESS_TRANSFER_WRITE_BIT),
    };
    // ALL_COMMANDS as the source stage, because the earlier user of each image is not known here.
    game.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                              VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 2, before);

    // Mip level 0, array layer 0, one layer.
    const VkImageSubresourceLayers layers{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    if (hdr) {
        VkImageBlit region{};
        region.srcSubresource = layers;
        // srcOffsets[0] stays zero, so the region runs from (0,0,0) to (width,height,1), e.g.
        // {1920,1080,1}. Both sides have the same size, so nothing is scaled and NEAREST is
        // enough.
        region.srcOffsets[1] = {static_cast<std::int32_t>(extent.width),
                                static_cast<std::int32_t>(extent.height), 1};
        region.dstSubresource = layers;
        region.dstOffsets[1] = region.srcOffsets[1];
        game.vkCmdBlitImage(commands, source.image, sourceLayout, target.image, targetLayout, 1,
                            &region, VK_FILTER_NEAREST);
    } else {
        VkImageCopy region{};
        region.srcSubresource = layers;
        region.dstSubresource = layers;
        region.extent = {extent.width, extent.height, 1};
        game.vkCmdCopyImage(commands, source.image, sourceLayout, target.image, targetLayout, 1,
                            &region);
    }

    // The source gives up its read with no later access. The target's write is made visible to
    // memory reads only when finalRead is set; otherwise only the layout change is ordered.
    const VkImageMemoryBarrier after[2] = {
        imageBarrier(source.image, sourceLayout, source.final, VK_ACCESS_TRANSFER_READ_BIT, 0),
        imageBarrier(target.image, targetLayout, target.final, VK_ACCESS_TRANSFER_WRITE_BIT,
                     finalRead ? VK_ACCESS_MEMORY_READ_BIT : 0),
    };
    // Nothing later in this buffer waits. Later users are ordered through the semaphores that
    // submit signals.
    game.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT,
                              VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr, 0, nullptr, 2,
                              after);
    // Appended after the final transitions, so these commands go out in the same batch and are
    // covered by the same semaphores.
    if (extra) extra(commands);
    check(game.vkEndCommandBuffer(commands), "record copy");
}

void submit(const GameDevice& game, VkQueue queue, VkCommandBuffer commands,
            const std::vector<VkSemaphore>& waits, const std::vector<std::uint64_t>& waitValues,
            const std::vector<VkSemaphore>& signals, const std::vector<std::uint64_t>& signalValues,
            VkFence fence, const char* step) {
    // One stage mask per wait. With ALL_COMMANDS, nothing in the batch starts before every wait is
    // met.
    const std::vector<VkPipelineStageFlags> stages(waits.size(),
                                                   VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    // Always chained. Vulkan ignores the values given for binary semaphores, so callers put 0 at
    // their positions, and each value list must be as long as its semaphore list.
    auto values =
        vkStruct<VkTimelineSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO);
    values.waitSemaphoreValueCount = static_cast<std::uint32_t>(waitValues.size());
    values.pWaitSemaphoreValues = waitValues.data();
    values.signalSemaphoreValueCount = static_cast<std::uint32_t>(signalValues.size());
    values.pSignalSemaphoreValues = signalValues.data();
    auto info = vkStruct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO, &values);
    info.waitSemaphoreCount = static_cast<std::uint32_t>(waits.size());
    info.pWaitSemaphores = waits.data();
    info.pWaitDstStageMask = stages.data();
    // A null buffer gives a batch of only waits, signals and a fence, as endFrame uses to fence
    // the frame's presents.
    info.commandBufferCount = commands ? 1 : 0;
    // The address of the parameter is only read during vkQueueSubmit, and not at all when the
    // count is 0.
    info.pCommandBuffers = &commands;
    info.signalSemaphoreCount = static_cast<std::uint32_t>(signals.size());
    info.pSignalSemaphores = signals.data();
    check(game.vkQueueSubmit(queue, 1, &info, fence), step);
}

}  // namespace kestrelune::layer
