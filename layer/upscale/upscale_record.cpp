// The per-present half of the upscaler: recording and submitting the
// scaling of one presented render image into its swapchain image.
#include <stdexcept>
#include <vector>

#include "engine/vk_struct.h"
#include "engine/vulkan_error.h"
#include "layer/game_commands.h"
#include "layer/image_barrier.h"
#include "layer/upscale/swapchain_upscaler.h"
#include "layer/upscale/upscale_plan.h"

namespace kestrelune::layer {

using quorvane::motion::check;
using quorvane::motion::vkStruct;

namespace {

// Issues every image barrier of the braced list in a single vkCmdPipelineBarrier with no global or
// buffer barriers and no dependency flags; N is deduced from the list, so two barriers written at
// a call site become a count of 2 here.
template <std::size_t N>
void barriers(const GameDevice& game, VkCommandBuffer commands, VkPipelineStageFlags from,
              VkPipelineStageFlags to, const VkImageMemoryBarrier (&list)[N]) {
    game.vkCmdPipelineBarrier(commands, from, to, 0, 0, nullptr, 0, nullptr,
                              static_cast<std::uint32_t>(N), list);
}

// Colour aspect, mip level 0, array layer 0, one layer: the blit and the copy both use it on each
// side, so only the first layer of each image is read or written.
constexpr VkImageSubresourceLayers kColourLayer{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};

}  // namespace

// Makes one command buffer per render image on `queueFamily`, so buffer i is always recorded for
// render image i and swapchain image i; the family is kept so record can tell when a later present
// comes on another family's queue.
void SwapchainUpscaler::createCommandPool(std::uint32_t queueFamily) {
    const GameDevice& game = *gameDevice;
    commandPool = createGameCommandPool(game, queueFamily);
    poolQueueFamily = queueFamily;
    commandBuffers.assign(renderImages.size(), VK_NULL_HANDLE);
    commandBuffers = allocateGameCommandBuffers(
        game, commandPool, static_cast<std::uint32_t>(renderImages.size()), "command buffers");
}

// Each present: rebuild the pool if the queue family changed, wait for this index's previous
// scaling, re-record FSR or blit into its buffer, then submit it after the game's semaphores. The
// returned semaphore and this index's fence both signal when that submission ends.
VkSemaphore SwapchainUpscaler::record(VkQueue queue, std::uint32_t queueFamily,
                                      std::uint32_t imageIndex, const VkSemaphore* waitSemaphores,
                                      std::uint32_t waitCount) {
    const GameDevice& game = *gameDevice;
    if (commandPool && poolQueueFamily != queueFamily) {
        // The old pool's buffers may still run; only this upscaler's own
        // work is waited for, not the whole device.
        waitForScalings();
        game.vkDestroyCommandPool(game.device, commandPool, nullptr);
        commandPool = VK_NULL_HANDLE;
        commandBuffers.clear();
    }
    if (!commandPool) createCommandPool(queueFamily);

    // The at() lookups, including the two cast to void, throw std::out_of_range for an imageIndex
    // past any per-image list before the fence is touched or anything is recorded.
    const VkCommandBuffer commands = commandBuffers.at(imageIndex);
    (void)renderImages.at(imageIndex);
    (void)swapchainImages.at(imageIndex);
    const VkSemaphore done = doneSemaphores.at(imageIndex);
    const VkFence fence = fences.at(imageIndex);

    // The buffer of this image is re-recorded only once its last scaling ran.
    if (inFlight.at(imageIndex)) {
        // Waits at most 10'000'000'000 ns, ten seconds, for this buffer's last submission; the
        // result goes through check.
        check(game.vkWaitForFences(game.device, 1, &fence, VK_TRUE, 10'000'000'000ull),
              "upscale fence");
        inFlight[imageIndex] = false;
    }
    // The fence is reset on every path, also when nothing was in flight, because the submit below
    // signals it again.
    check(game.vkResetFences(game.device, 1, &fence), "upscale fence");

    // Recorded afresh for each present and marked one-time submit, so the mode and images of this
    // call are what runs.
    game.vkResetCommandBuffer(commands, 0);
    auto begin = vkStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    game.vkBeginCommandBuffer(commands, &begin);
    if (mode == config::kScalingFsr1)
        recordFsr(commands, imageIndex);
    else
        recordBlit(commands, imageIndex);
    check(game.vkEndCommandBuffer(commands), "record upscale");

    // One ALL_COMMANDS stage per game semaphore, so no command of the scaling starts before those
    // semaphores signal; with waitCount 0 all three wait fields stay empty.
    std::vector<VkPipelineStageFlags> stages;
    if (waitCount > 0) stages.assign(waitCount, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    auto submit = vkStruct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.waitSemaphoreCount = waitCount;
    submit.pWaitSemaphores = waitCount > 0 ? waitSemaphores : nullptr;
    submit.pWaitDstStageMask = waitCount > 0 ? stages.data() : nullptr;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &done;
    check(game.vkQueueSubmit(queue, 1, &submit, fence), "submit upscale");
    // Set only once the submit call has returned through check; the next record of the same index
    // then waits on this fence before resetting the buffer.
    inFlight[imageIndex] = true;
    return done;
}

// The render image goes from PRESENT_SRC_KHR to transfer source, and the swapchain image from
// UNDEFINED to transfer destination, its old contents discarded. After the blit both images go
// back to PRESENT_SRC_KHR.
void SwapchainUpscaler::recordBlit(VkCommandBuffer commands, std::uint32_t imageIndex) {
    const GameDevice& game = *gameDevice;
    const VkImage source = renderImages[imageIndex];
    const VkImage target = swapchainImages[imageIndex];
    barriers(
        game, commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
        {imageBarrier(source, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                      VK_ACCESS_MEMORY_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT),
         imageBarrier(target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                      VK_ACCESS_TRANSFER_WRITE_BIT)});

    VkImageBlit region{};
    region.srcSubresource = kColourLayer;
    region.dstSubresource = kColourLayer;
    // Default region: the whole render extent stretched onto the whole output, both starting at
    // offset 0, depth 0 to 1.
    region.srcOffsets[1] = {static_cast<std::int32_t>(renderExtent.width),
                            static_cast<std::int32_t>(renderExtent.height), 1};
    region.dstOffsets[1] = {static_cast<std::int32_t>(outputExtent.width),
                            static_cast<std::int32_t>(outputExtent.height), 1};
    // Integer mode narrows the destination to the placement: 800x600 into 1920x1080 gives factor 1
    // (1080/600 rounds down), so the picture is 800x600 at offset 560,240.
    if (mode == config::kScalingInteger) {
        const Placement placement = integerPlacement(renderExtent, outputExtent);
        region.dstOffsets[0] = {placement.offset.x, placement.offset.y, 0};
        region.dstOffsets[1] = {
            placement.offset.x + static_cast<std::int32_t>(placement.extent.width),
            placement.offset.y + static_cast<std::int32_t>(placement.extent.height), 1};
        // The placement can leave borders and the target came from UNDEFINED, so the whole image
        // is cleared to black first.
        const VkClearColorValue black{};
        const VkImageSubresourceRange whole{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        game.vkCmdClearColorImage(commands, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1,
                                  &whole);
        // Orders the clear's writes before the blit's writes to the same image; without it the
        // clear could land over the blitted picture.
        barriers(game, commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                 {imageBarrier(target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                               VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                               VK_ACCESS_TRANSFER_WRITE_BIT)});
    }
    // The filter comes from blitFilter, which is linear only in bilinear mode.
    game.vkCmdBlitImage(commands, source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target,
                        VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region, blitFilter(mode));

    // Presentation is ordered by the done semaphore, so no later stage or access is named. The
    // render image also goes back to PRESENT_SRC_KHR, the layout in which the game presented it.
    barriers(game, commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
             {imageBarrier(target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                           VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_ACCESS_TRANSFER_WRITE_BIT, 0),
              imageBarrier(source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_ACCESS_TRANSFER_READ_BIT, 0)});
}

// EASU reads the render image through this index's descriptor set into easuImage; RCAS reads
// easuImage through the single rcasSet into rcasImage, which is then copied into the swapchain
// image. Both passes dispatch the groups of the output size, for example 1920/16 = 120 groups
// across.
void SwapchainUpscaler::recordFsr(VkCommandBuffer commands, std::uint32_t imageIndex) {
    const GameDevice& game = *gameDevice;
    const VkImage source = renderImages[imageIndex];
    const VkImage target = swapchainImages[imageIndex];
    // The intermediates are shared by every image and were written by the
    // previous frame's passes: their fresh start must wait for those writes,
    // not only for the reads after them.
    barriers(game, commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
             VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
             {imageBarrier(source, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                           VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_MEMORY_WRITE_BIT,
                           VK_ACCESS_SHADER_READ_BIT),
              imageBarrier(easuImage, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL,
                           VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_SHADER_WRITE_BIT),
              imageBarrier(rcasImage, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL,
                           VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_SHADER_WRITE_BIT)});

    const Groups groups = fsrGroups(outputExtent);
    game.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, easuPipeline);
    game.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipelineLayout, 0, 1,
                                 &easuSets.at(imageIndex), 0, nullptr);
    // The constants come from the members, not from the free functions of the same name, and are
    // pushed at offset 0 with the members' own size.
    game.vkCmdPushConstants(commands, pipelineLayout, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                            sizeof(easuConstants), easuConstants.data());
    game.vkCmdDispatch(commands, groups.x, groups.y, 1);

    // Makes EASU's writes to easuImage visible to RCAS's reads; without it RCAS could sample
    // texels not yet written.
    barriers(game, commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
             VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
             {imageBarrier(easuImage, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL,
                           VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT)});

    game.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, rcasPipeline);
    game.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipelineLayout, 0, 1,
                                 &rcasSet, 0, nullptr);
    game.vkCmdPushConstants(commands, pipelineLayout, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                            sizeof(rcasConstants), rcasConstants.data());
    game.vkCmdDispatch(commands, groups.x, groups.y, 1);

    // The target again starts from UNDEFINED, since the copy below covers the whole output extent.
    barriers(game, commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
             {imageBarrier(rcasImage, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT),
              imageBarrier(target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                           0, VK_ACCESS_TRANSFER_WRITE_BIT)});
    // A plain copy of outputExtent from offset 0 on both sides: RCAS already wrote the
    // output-sized picture, so no scaling or filtering is left.
    VkImageCopy region{};
    region.srcSubresource = kColourLayer;
    region.dstSubresource = kColourLayer;
    region.extent = {outputExtent.width, outputExtent.height, 1};
    game.vkCmdCopyImage(commands, rcasImage, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target,
                        VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);

    // The compute stage is in the source mask because the render image was last read by the EASU
    // shader, and the transfer stage because the target was last written by the copy.
    barriers(game, commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
             VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
             {imageBarrier(target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                           VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_ACCESS_TRANSFER_WRITE_BIT, 0),
              imageBarrier(source, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                           VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_ACCESS_SHADER_READ_BIT, 0)});
}

}  // namespace kestrelune::layer
