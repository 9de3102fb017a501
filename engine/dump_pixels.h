// Engine images as the RGBA8 bytes a frame dump writes.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvane::motion {

// `count` tightly packed texels of `format`: 16-bit float colour clamped to
// 0..1 and scaled to 255, 32-bit float depth as grey from its smallest value
// (0) to its largest (255) with alpha 255; any other format four bytes a
// texel as stored, so `texels` then holds at least `count` x 4 bytes.
std::vector<std::uint8_t> dumpRgba8(VkFormat format, const void* texels, std::size_t count);

}  // namespace quorvane::motion
