// The game's depth buffer on its way into the engine: found by the depth
// tracking at each present, copied through a staging buffer (the depth
// formats and the engine's 32-bit float image are not copy-compatible), with
// 16-bit depth converted by a blit.
#include "engine/vk_struct.h"
#include "engine/vulkan_error.h"
#include "layer/depth/depth_image.h"
#include "layer/image_barrier.h"
#include "layer/log.h"
#include "layer/memory_type.h"
#include "layer/same_gpu/fg_swapchain.h"

namespace kestrelune::layer {

using quorvane::motion::check;
using quorvane::motion::vkStruct;

namespace {

// Returns false when the function was not loaded, so the conversion then counts as unsupported.
// Every bit of `feature` must be present in the optimal-tiling features, the tiling depth16Image
// uses.
bool hasFeature(const GameDevice& game, VkFormat format, VkFormatFeatureFlags feature) {
    if (!game.vkGetPhysicalDeviceFormatProperties) return false;
    VkFormatProperties properties{};
    game.vkGetPhysicalDeviceFormatProperties(game.physicalDevice, format, &properties);
    return (properties.optimalTilingFeatures & feature) == feature;
}

// bufferOffset, bufferRowLength and bufferImageHeight stay 0, so the texels are tightly packed at
// the image's width. The same packing is used for the copy into the buffer and the copy out of it,
// so each texel keeps its position.
VkBufferImageCopy depthRegion(VkImageAspectFlags aspect, std::uint32_t width,
                              std::uint32_t height) {
    VkBufferImageCopy region{};
    region.imageSubresource = {aspect, 0, 0, 1};
    region.imageExtent = {width, height, 1};
    return region;
}

}  // namespace

// Four bytes per texel hold a 32-bit depth value or a 16-bit one, e.g. 1920x1080 gives 8,294,400
// bytes. Widening to VkDeviceSize first keeps the product from overflowing 32 bits. The buffer is
// written by one copy and read by the next, hence both transfer usages.
void FgSwapchain::createDepthBuffer() {
    const GameDevice& game = *gameDevice;
    auto info = vkStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    info.size = VkDeviceSize{width} * height * 4;
    info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    check(game.vkCreateBuffer(game.device, &info, nullptr, &depthBuffer), "depth buffer");
    VkMemoryRequirements requirements{};
    game.vkGetBufferMemoryRequirements(game.device, depthBuffer, &requirements);
    auto allocate = vkStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    allocate.allocationSize = requirements.size;
    allocate.memoryTypeIndex = memoryTypeForImage(
        game.physicalDevice, game.vkGetPhysicalDeviceMemoryProperties, requirements.memoryTypeBits);
    check(game.vkAllocateMemory(game.device, &allocate, nullptr, &depthBufferMemory),
          "depth buffer memory");
    check(game.vkBindBufferMemory(game.device, depthBuffer, depthBufferMemory, 0),
          "bind depth buffer");
}

// The result is kept in depth16State, where -1 means not yet checked. Raw D16 texels staged in the
// buffer are copied into an R16_UNORM image with the same 16-bit encoding, and only from there can
// a blit turn them into the engine's 32-bit floats. The GPU must therefore blit from R16_UNORM and
// blit into R32_SFLOAT.
bool FgSwapchain::depth16Ready() {
    if (depth16State != -1) return depth16State == 1;
    const GameDevice& game = *gameDevice;
    if (!hasFeature(game, VK_FORMAT_R16_UNORM, VK_FORMAT_FEATURE_BLIT_SRC_BIT) ||
        !hasFeature(game, VK_FORMAT_R32_SFLOAT, VK_FORMAT_FEATURE_BLIT_DST_BIT)) {
        // The state no longer reads -1, so this message is logged once.
        depth16State = 0;
        log("16-bit depth can't be converted on this GPU; frame generation without depth");
        return false;
    }
    // Checked once whatever happens: a creation that fails is not retried
    // every frame.
    depth16State = 0;
    auto info = vkStruct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = VK_FORMAT_R16_UNORM;
    // Same size as the swapchain, so a whole depth frame fits.
    info.extent = {width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    // The buffer-to-image copy writes it and the blit reads it.
    info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    check(game.vkCreateImage(game.device, &info, nullptr, &depth16Image), "16-bit depth image");
    VkMemoryRequirements requirements{};
    game.vkGetImageMemoryRequirements(game.device, depth16Image, &requirements);
    auto allocate = vkStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    allocate.allocationSize = requirements.size;
    allocate.memoryTypeIndex = memoryTypeForImage(
        game.physicalDevice, game.vkGetPhysicalDeviceMemoryProperties, requirements.memoryTypeBits);
    check(game.vkAllocateMemory(game.device, &allocate, nullptr, &depth16Memory),
          "16-bit depth memory");
    check(game.vkBindImageMemory(game.device, depth16Image, depth16Memory, 0), "bind 16-bit depth");
    // Reached only if every call succeeded. If a call throws, the state stays 0, and handles
    // created up to then are freed by releaseDepthResources.
    depth16State = 1;
    return true;
}

// findDepthImage looks for a depth image of the swapchain's size. `depthReported` carries the last
// logged found state, so a log line appears only when that state changes.
DepthFrame FgSwapchain::chooseDepth() {
    depthChoice = findDepthImage(gameDevice->device, {width, height});
    // Must run before depthFrame, which treats D16 depth as usable only when depth16State is 1.
    if (depthChoice.found && depthChoice.format == VK_FORMAT_D16_UNORM) depth16Ready();
    const DepthFrame frame =
        depthFrame(depthChoice, depth16State, context->options().depth, depthReported);
    if (frame.report) log("%s", frame.report->c_str());
    depthReported = frame.reported;
    // Clearing the choice makes recordDepthCopy's callers and dumpImages see found as false for
    // this frame.
    if (!frame.copy) depthChoice = {};
    return frame;
}

// Recorded as the colour copy's `extra`, so it runs in the same batch. `n & 1` alternates between
// the two engine depth images the way the colour inputs do, e.g. frame 5 writes depthInputs[1].
void FgSwapchain::recordDepthCopy(VkCommandBuffer commands, std::uint64_t n) const {
    const GameDevice& game = *gameDevice;
    const VkImage depth = depthChoice.image;
    const auto layout = static_cast<VkImageLayout>(depthChoice.layout);
    const VkImageLayout copyFrom =
        layout == VK_IMAGE_LAYOUT_GENERAL ? layout : VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    // A D32_S8 image gets both aspects in its barriers.
    const VkImageAspectFlags aspects = depthBarrierAspects(depthChoice.format);
    const VkImage engine = depthInputs[n & 1].image;

    // The attachment-write access makes the game's depth writes available before the transfer
    // reads them.
    const VkImageMemoryBarrier toCopy =
        imageBarrier(depth, aspects, layout, copyFrom,
                     VK_ACCESS_MEMORY_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                     VK_ACCESS_TRANSFER_READ_BIT);
    game.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                              VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                              &toCopy);
    // Only the depth aspect is copied, also from a depth-stencil image.
    const VkBufferImageCopy depthValues = depthRegion(VK_IMAGE_ASPECT_DEPTH_BIT, width, height);
    game.vkCmdCopyImageToBuffer(commands, depth, copyFrom, depthBuffer, 1, &depthValues);

    // The game finds its depth image in the layout it left it in.
    const VkImageMemoryBarrier back =
        imageBarrier(depth, aspects, copyFrom, layout, VK_ACCESS_TRANSFER_READ_BIT, 0);
    // Orders the copy into the buffer before the copy out of it. The same call returns the game's
    // image to its layout.
    auto staged = vkStruct<VkBufferMemoryBarrier>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER);
    staged.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    staged.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    staged.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    staged.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    staged.buffer = depthBuffer;
    staged.size = VK_WHOLE_SIZE;
    game.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT,
                              VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 1, &staged, 1, &back);

    // COLOR aspect, because R16_UNORM and R32_SFLOAT are colour formats.
    const VkBufferImageCopy texels = depthRegion(VK_IMAGE_ASPECT_COLOR_BIT, width, height);
    if (depthChoice.format == VK_FORMAT_D16_UNORM) {
        // The blit turns 16-bit normalised values into floats in 0..1.
        const VkImageMemoryBarrier fill =
            imageBarrier(depth16Image, VK_IMAGE_LAYOUT_UNDEFINED,
                         VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT);
        game.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                  VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                                  &fill);
        game.vkCmdCopyBufferToImage(commands, depthBuffer, depth16Image,
                                    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &texels);
        const VkImageMemoryBarrier read =
            imageBarrier(depth16Image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                         VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                         VK_ACCESS_TRANSFER_READ_BIT);
        game.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                  VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                                  &read);
        VkImageBlit blit{};
        blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        blit.srcOffsets[1] = {static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                              1};
        blit.dstSubresource = blit.srcSubresource;
        blit.dstOffsets[1] = blit.srcOffsets[1];
        // The engine's depth image stays in GENERAL for writes and reads alike.
        game.vkCmdBlitImage(commands, depth16Image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, engine,
                            VK_IMAGE_LAYOUT_GENERAL, 1, &blit, VK_FILTER_NEAREST);
    } else {
        // 32-bit float depth lands in the engine's float image unchanged.
        game.vkCmdCopyBufferToImage(commands, depthBuffer, engine, VK_IMAGE_LAYOUT_GENERAL, 1,
                                    &texels);
    }
    // A GENERAL-to-GENERAL barrier that only makes the transfer write visible to memory reads. The
    // engine is ordered after it by the timeline value the copy's submit signals.
    const VkImageMemoryBarrier done =
        imageBarrier(engine, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL,
                     VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_MEMORY_READ_BIT);
    game.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT,
                              VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr, 0, nullptr, 1,
                              &done);
}

// Each handle is checked on its own, so this also works after a creation that stopped partway.
void FgSwapchain::releaseDepthResources() noexcept {
    const GameDevice& game = *gameDevice;
    if (depthBuffer) game.vkDestroyBuffer(game.device, depthBuffer, nullptr);
    if (depthBufferMemory) game.vkFreeMemory(game.device, depthBufferMemory, nullptr);
    if (depth16Image) game.vkDestroyImage(game.device, depth16Image, nullptr);
    if (depth16Memory) game.vkFreeMemory(game.device, depth16Memory, nullptr);
    // The engine's imported depth images are released too.
    for (ImportedImage& input : depthInputs)
        releaseImported(game, input);
}

}  // namespace kestrelune::layer
