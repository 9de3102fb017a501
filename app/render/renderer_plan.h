// The renderer's choices among what the machine offers, as plain functions.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrelune::ui {

// The first discrete GPU, else the first one; none for an empty list.
std::optional<std::size_t> chooseGpu(const std::vector<VkPhysicalDeviceType>& types);

// The first queue family that can draw.
std::optional<std::uint32_t> chooseGraphicsFamily(const std::vector<VkQueueFlags>& families);

// The first memory type allowed by `allowedBits` that has every `wanted` flag.
std::optional<std::uint32_t> chooseMemoryType(const VkPhysicalDeviceMemoryProperties& properties,
                                              std::uint32_t allowedBits,
                                              VkMemoryPropertyFlags wanted);

// The sizes a screenshot may have, per side.
inline constexpr int kMaxImageSide = 16384;

// Bytes of a width x height image of 4-byte pixels, computed without overflow.
inline std::uint64_t imageBytes(std::uint32_t width, std::uint32_t height) {
    return static_cast<std::uint64_t>(width) * height * 4u;
}

}  // namespace kestrelune::ui
