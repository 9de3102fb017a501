/*
 * Turns raw engine texels into RGBA8 bytes for frame dumps. Half-float colour is converted channel
 * by channel, 32-bit float depth is spread as grey across its finite range, and any other format
 * is copied as four bytes per texel. unitToByte does the clamping and rounding that both float
 * paths share.
 */
#include "engine/dump_pixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/profile_report.h"

namespace quorvane::motion {

namespace {

std::uint8_t unitToByte(float value) {
    // NaN fails both comparisons and ends as 0.
    const float clamped = value > 0.0f ? std::min(value, 1.0f) : 0.0f;
    // Rounds to the nearest value, so 0.5 becomes lround(127.5) = 128.
    return static_cast<std::uint8_t>(std::lround(clamped * 255.0f));
}

std::vector<std::uint8_t> depthGrey(const float* depth, std::size_t count) {
    // low and high start at the first finite depth; infinite and NaN values are skipped, so {2,
    // inf, 4} gives low 2 and high 4.
    float low = 0.0f, high = 0.0f;
    bool any = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (!std::isfinite(depth[i])) continue;
        low = any ? std::min(low, depth[i]) : depth[i];
        high = any ? std::max(high, depth[i]) : depth[i];
        any = true;
    }
    std::vector<std::uint8_t> rgba(count * 4, 255);
    const float range = high - low;
    for (std::size_t i = 0; i < count; ++i) {
        // With range 0 (a flat image, or no finite depths at all) every texel turns black.
        // Otherwise {2, 3, 4} maps 3 to 0.5 and then to 128, +inf clamps to 255, and NaN and -inf
        // end as 0.
        const float unit = range > 0.0f ? (depth[i] - low) / range : 0.0f;
        const std::uint8_t grey = unitToByte(unit);
        rgba[i * 4 + 0] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = grey;
    }
    return rgba;
}

}  // namespace

std::vector<std::uint8_t> dumpRgba8(VkFormat format, const void* texels, std::size_t count) {
    switch (format) {
        case VK_FORMAT_R16G16B16A16_SFLOAT: {
            const auto* halves = static_cast<const std::uint16_t*>(texels);
            std::vector<std::uint8_t> rgba(count * 4);
            // All four channels go through the same conversion, alpha included, so a half-float
            // alpha above 1 is clamped to 255 as well.
            for (std::size_t i = 0; i < count * 4; ++i)
                rgba[i] = unitToByte(quorvane::motion::halfToFloat(halves[i]));
            return rgba;
        }
        case VK_FORMAT_R32_SFLOAT:
            return depthGrey(static_cast<const float*>(texels), count);
        default: {
            const auto* bytes = static_cast<const std::uint8_t*>(texels);
            return std::vector<std::uint8_t>(bytes, bytes + count * 4);
        }
    }
}

}  // namespace quorvane::motion
