/*
 * Plain decision functions for the same-GPU generator's copy, present, depth and teardown code.
 * None of them calls Vulkan, and each result depends only on the arguments.
 */
#include "layer/same_gpu/fg_rules.h"

#include "engine/frame_protocol.h"
#include "layer/image_formats.h"

namespace kestrelune::layer {

// Every format that is not 8-bit counts as HDR, including ones unknown to isEightBitFormat.
bool isHdrFormat(VkFormat format) {
    return !isEightBitFormat(format);
}

bool hasTransferUsage(VkImageUsageFlags usage) {
    const VkImageUsageFlags both =
        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    // Both bits are required; either one alone gives false.
    return (usage & both) == both;
}

VkImageLayout copyLayout(VkImageLayout current, bool source) {
    if (current == VK_IMAGE_LAYOUT_GENERAL) return VK_IMAGE_LAYOUT_GENERAL;
    return source ? VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL : VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
}

std::uint32_t generatedToShow(std::uint64_t frameIndex, std::uint32_t scheduled) {
    return frameIndex == 0 ? 0 : scheduled;
}

FinalTimelines finalTimelines(std::uint64_t frames, std::uint32_t generatedFrames) {
    // With no frames there is nothing to wait for. Otherwise consumed equals `frames`, matching
    // endFrame's n + 1 for frame n, e.g. 3 frames give consumed 3.
    if (frames == 0) return {};
    return {quorvane::motion::frameDoneValue(frames - 1, generatedFrames), frames};
}

DepthFrame depthFrame(const DepthImageChoice& choice, std::int32_t depth16State,
                      bool contextHasDepth, bool reported) {
    DepthFrame frame;
    // D16 depth counts as found only once its conversion is ready.
    const bool usable = choice.found && (choice.format != VK_FORMAT_D16_UNORM || depth16State == 1);
    // Without depth images in the engine there is nothing to copy into.
    frame.copy = usable && contextHasDepth;
    if (frame.copy) frame.mode = choice.reversedZ ? 2 : 1;
    frame.reported = usable;
    // A report is made only when the found state changes, so a steady state logs nothing.
    if (usable != reported)
        frame.report = usable ? std::string("depth buffer found") +
                                    (choice.reversedZ ? " (reversed Z)" : " (standard Z)")
                              : std::string("depth buffer not found");
    return frame;
}

VkImageAspectFlags depthBarrierAspects(std::uint32_t format) {
    return format == VK_FORMAT_D32_SFLOAT_S8_UINT
               ? VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT
               : VK_IMAGE_ASPECT_DEPTH_BIT;
}

}  // namespace kestrelune::layer
