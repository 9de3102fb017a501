// Engine images as the RGBA8 bytes a frame dump writes.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrelune::layer {

// `count` tightly packed texels of `format`: 8-bit colour as stored, 16-bit
// float colour clamped to 0..1 and scaled to 255, 32-bit float depth as grey
// from its smallest value (0) to its largest (255) with alpha 255. Throws for
// any other format.
std::vector<std::uint8_t> dumpRgba8(VkFormat format, const void* texels, std::size_t count);

}  // namespace kestrelune::layer
