// Turning what the recorder copied out of the game's images into the clip
// file's pixels and depth values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrelune::layer {

// The swapchain formats the recorder takes: 8-bit RGBA and BGRA (UNORM and
// SRGB) and the two 10-bit packed RGB formats.
bool recordableFormat(std::uint32_t format);

// `pixels` pixels of 4 bytes in `format` to RGBA8: RGBA is copied with its
// alpha, BGRA has red and blue exchanged, the 10-bit formats keep the top 8
// bits of each channel; both of those get alpha 255.
void convertToRgba8(std::uint32_t format, const std::uint8_t* source, std::uint8_t* rgba,
                    std::size_t pixels);

// `count` depth values of a copy in `depthFormat` (D16_UNORM scaled to 0..1,
// D32_SFLOAT and D32_SFLOAT_S8_UINT as stored). Format 0 means the frame had
// no depth image: every value is the far plane, 1.0, or 0.0 when `reversedZ`.
void convertDepth(std::uint32_t depthFormat, const void* source, float* depth, std::size_t count,
                  bool reversedZ);

}  // namespace kestrelune::layer
