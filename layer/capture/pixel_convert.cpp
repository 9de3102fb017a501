/*
 * Maps what the recorder copied into the clip's 4-byte RGBA pixels and float depth values;
 * recordableFormat decides which swapchains the recorder accepts, and convertToRgba8 relies on
 * that filter, since any format it does not name takes the A2B10G10R10 path.
 */
#include "layer/capture/pixel_convert.h"

#include <vulkan/vulkan_core.h>

#include <algorithm>
#include <cstring>

namespace kestrelune::layer {

bool recordableFormat(std::uint32_t format) {
    switch (format) {
        case VK_FORMAT_R8G8B8A8_UNORM:
        case VK_FORMAT_R8G8B8A8_SRGB:
        case VK_FORMAT_B8G8R8A8_UNORM:
        case VK_FORMAT_B8G8R8A8_SRGB:
        case VK_FORMAT_A2R10G10B10_UNORM_PACK32:
        case VK_FORMAT_A2B10G10R10_UNORM_PACK32:
            return true;
        default:
            return false;
    }
}

namespace {

// Assembles a little-endian 32-bit word from four bytes, so the packed formats decode the same
// whatever the host's byte order.
std::uint32_t word(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

std::uint8_t channel(std::uint32_t word, int shift) {
    return static_cast<std::uint8_t>((word >> shift) & 0xFF);
}

}  // namespace

void convertToRgba8(std::uint32_t format, const std::uint8_t* source, std::uint8_t* rgba,
                    std::size_t pixels) {
    switch (format) {
        case VK_FORMAT_R8G8B8A8_UNORM:
        case VK_FORMAT_R8G8B8A8_SRGB:
            std::memcpy(rgba, source, pixels * 4);
            return;
        // The stored alpha is not carried over for these formats either: every BGRA pixel gets
        // alpha 255.
        case VK_FORMAT_B8G8R8A8_UNORM:
        case VK_FORMAT_B8G8R8A8_SRGB:
            for (std::size_t i = 0; i < pixels; ++i, source += 4, rgba += 4) {
                rgba[0] = source[2];
                rgba[1] = source[1];
                rgba[2] = source[0];
                rgba[3] = 255;
            }
            return;
        // A2R10G10B10 holds blue in bits 0-9, green in 10-19, red in 20-29 and alpha in 30-31;
        // shifting by 22, 12 and 2 keeps bits 29-22, 19-12 and 9-2, the top 8 of each channel, and
        // the 2-bit alpha is replaced by 255.
        case VK_FORMAT_A2R10G10B10_UNORM_PACK32:
            for (std::size_t i = 0; i < pixels; ++i, source += 4, rgba += 4) {
                const std::uint32_t p = word(source);
                rgba[0] = channel(p, 22);
                rgba[1] = channel(p, 12);
                rgba[2] = channel(p, 2);
                rgba[3] = 255;
            }
            return;
        default:  // A2B10G10R10
            for (std::size_t i = 0; i < pixels; ++i, source += 4, rgba += 4) {
                const std::uint32_t p = word(source);
                rgba[0] = channel(p, 2);
                rgba[1] = channel(p, 12);
                rgba[2] = channel(p, 22);
                rgba[3] = 255;
            }
            return;
    }
}

void convertDepth(std::uint32_t depthFormat, const void* source, float* depth, std::size_t count,
                  bool reversedZ) {
    switch (depthFormat) {
        case VK_FORMAT_D16_UNORM: {
            const auto* bytes = static_cast<const std::uint8_t*>(source);
            for (std::size_t i = 0; i < count; ++i) {
                // Reads a little-endian 16-bit value; for example bytes 255 and 127 give 32767,
                // which is about 0.5 after dividing by 65535.
                const auto value = static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
                depth[i] = static_cast<float>(value / 65535.0);
            }
            return;
        }
        case VK_FORMAT_D32_SFLOAT:
        case VK_FORMAT_D32_SFLOAT_S8_UINT:
            std::memcpy(depth, source, count * sizeof(float));
            return;
        default:
            std::fill(depth, depth + count, reversedZ ? 0.0f : 1.0f);
            return;
    }
}

}  // namespace kestrelune::layer
