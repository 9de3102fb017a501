/*
 * Chooses the engine format and pixel size that a swapchain format crosses to the other GPU as,
 * words the refusal for any other format, picks out HDR colour spaces, and computes the progress
 * value after which a host slot may be rewritten.
 */
#include "layer/second_gpu/second_gpu_rules.h"

#include "layer/image_formats.h"

namespace kestrelune::layer {

std::optional<DualFrameFormat> dualFrameFormat(VkFormat swapchainFormat) {
    if (isEightBitFormat(swapchainFormat)) return DualFrameFormat{VK_FORMAT_R8G8B8A8_UNORM, 4};
    switch (swapchainFormat) {
        case VK_FORMAT_A2R10G10B10_UNORM_PACK32:
        case VK_FORMAT_A2B10G10R10_UNORM_PACK32:
            return DualFrameFormat{VK_FORMAT_A2B10G10R10_UNORM_PACK32, 4};
        case VK_FORMAT_R16G16B16A16_SFLOAT:
            return DualFrameFormat{VK_FORMAT_R16G16B16A16_SFLOAT, 8};
        default:
            return std::nullopt;
    }
}

std::string unsupportedDualFormat(VkFormat swapchainFormat) {
    return "swapchain format " + std::to_string(static_cast<int>(swapchainFormat)) +
           " isn't supported for dual-GPU";
}

bool isHdrColourSpace(VkColorSpaceKHR colourSpace) {
    return colourSpace == VK_COLOR_SPACE_HDR10_ST2084_EXT ||
           colourSpace == VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT;
}

std::optional<std::uint64_t> hostSlotFreeValue(std::uint64_t n, std::uint32_t generated) {
    if (n < 2) return std::nullopt;
    // With generated 1 and n 5, the value is 3 * 2 + 1 = 7. For n 0 and 1 there is no frame n - 2
    // of the same parity, so nothing is returned.
    return (n - 2) * (generated + 1) + 1;
}

}  // namespace kestrelune::layer
