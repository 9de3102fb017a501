// What both second-GPU modes decide alike, as plain functions: the engine
// format a swapchain format travels to the other GPU as, and when a host
// slot of the shared frame buffer is free again.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <optional>
#include <string>

namespace kestrelune::layer {

// How a swapchain format crosses to the other GPU: bytes are never
// converted, so the engine reads the game's channel order as it is.
struct DualFrameFormat {
    VkFormat engineFormat = VK_FORMAT_UNDEFINED;
    std::uint32_t bytesPerPixel = 4;
};
std::optional<DualFrameFormat> dualFrameFormat(VkFormat swapchainFormat);

// The refusal text for a format `dualFrameFormat` does not take.
std::string unsupportedDualFormat(VkFormat swapchainFormat);

bool isHdrColourSpace(VkColorSpaceKHR colourSpace);

// The progress value that frees host slot n & 1 for real frame n (frame
// n - 2 uploaded); nothing for the first two frames.
std::optional<std::uint64_t> hostSlotFreeValue(std::uint64_t n, std::uint32_t generated);

}  // namespace kestrelune::layer
