// The swapchain formats of 8 bits a channel in RGBA or BGRA order. The
// same-GPU engine works in them as they are (in 16-bit float otherwise), the
// FSR passes read and write them, and they cross to a second GPU byte for
// byte as R8G8B8A8.
#pragma once

#include <vulkan/vulkan_core.h>

#include <algorithm>
#include <array>

namespace kestrelune::layer {

inline constexpr std::array<VkFormat, 6> kEightBitFormats = {
    VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_SRGB,         VK_FORMAT_B8G8R8A8_UNORM,
    VK_FORMAT_B8G8R8A8_SRGB,  VK_FORMAT_A8B8G8R8_UNORM_PACK32, VK_FORMAT_A8B8G8R8_SRGB_PACK32,
};

constexpr bool isEightBitFormat(VkFormat format) {
    return std::ranges::find(kEightBitFormats, format) != kEightBitFormats.end();
}

}  // namespace kestrelune::layer
