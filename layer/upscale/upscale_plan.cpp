/*
 * Side-effect-free helpers that decide the extents, modes and shader constants of upscaling.
 * adjustSurfaceCapabilities shrinks the size a surface reports so the game renders smaller, and
 * upscalingChosen compares the game's request with that size. The remaining helpers size the
 * passes and pack float push constants as raw 32-bit words.
 */
#include "layer/upscale/upscale_plan.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "layer/image_formats.h"

namespace kestrelune::layer {

namespace {

constexpr std::uint32_t kUndefinedWidth = 0xFFFFFFFFu;

std::uint32_t atLeastOne(std::uint32_t value) {
    return value == 0 ? 1 : value;
}

std::uint32_t floatBits(float value) {
    return std::bit_cast<std::uint32_t>(value);
}

}  // namespace

void adjustSurfaceCapabilities(VkSurfaceCapabilitiesKHR& capabilities, config::Scaling scaling,
                               double renderScale) {
    VkExtent2D& current = capabilities.currentExtent;
    // An all-ones width means the surface takes its size from the swapchain, so there is no
    // current size to shrink.
    if (current.width == kUndefinedWidth) return;
    if (current.width != 0 && scaling != config::kScalingOff) {
        if (scaling == config::kScalingInteger) {
            // The divisor is 1/renderScale rounded, capped at 20 for scales of 0.05 or less: 0.5
            // gives 2, so 2560x1440 becomes 1280x720, and 0.4 gives 3, so 2560 becomes 853.
            const long divisor = renderScale <= 0.05 ? 20 : std::lround(1.0 / renderScale);
            if (divisor > 1) {
                const auto d = static_cast<std::uint32_t>(divisor);
                current.width = atLeastOne(current.width / d);
                current.height = atLeastOne(current.height / d);
            }
        } else if (renderScale < 0.999) {
            auto scaled = [&](std::uint32_t side) {
                return atLeastOne(static_cast<std::uint32_t>(
                    std::lround(static_cast<double>(side) * renderScale)));
            };
            current.width = scaled(current.width);
            current.height = scaled(current.height);
        }
    }
    // A game must be able to ask for the size it is told.
    capabilities.minImageExtent.width = std::min(capabilities.minImageExtent.width, current.width);
    capabilities.minImageExtent.height =
        std::min(capabilities.minImageExtent.height, current.height);
}

bool upscalingChosen(config::Scaling scaling, const VkExtent2D& gameExtent,
                     const VkExtent2D& currentExtent) {
    // Scaling applies only when the game asked for a narrower width and a height no taller than
    // the surface's current size.
    return scaling != config::kScalingOff && currentExtent.width != kUndefinedWidth &&
           gameExtent.width < currentExtent.width && gameExtent.height <= currentExtent.height;
}

const char* scalingWord(config::Scaling scaling) {
    return config::optionKey(config::scalingOptions, scaling);
}

bool fsrFormat(VkFormat format) {
    return isEightBitFormat(format);
}

bool blueFirst(VkFormat format) {
    return format == VK_FORMAT_B8G8R8A8_UNORM || format == VK_FORMAT_B8G8R8A8_SRGB;
}

VkFormat unormTwin(VkFormat format) {
    switch (format) {
        case VK_FORMAT_R8G8B8A8_SRGB:
            return VK_FORMAT_R8G8B8A8_UNORM;
        case VK_FORMAT_B8G8R8A8_SRGB:
            return VK_FORMAT_B8G8R8A8_UNORM;
        case VK_FORMAT_A8B8G8R8_SRGB_PACK32:
            return VK_FORMAT_A8B8G8R8_UNORM_PACK32;
        default:
            return format;
    }
}

config::Scaling effectiveMode(config::Scaling requested, VkFormat format) {
    // FSR 1 needs an eight-bit format; any other format falls back to bilinear.
    if (requested == config::kScalingFsr1 && !fsrFormat(format)) return config::kScalingBilinear;
    return requested;
}

VkFilter blitFilter(config::Scaling mode) {
    return mode == config::kScalingBilinear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
}

// k is the largest whole factor that fits both sides, and at least 1: 1280x720 into 2560x1440
// gives k 2 at offset (0,0), and 1000x700 into 1920x1080 gives k 1 at offset (460,190).
Placement integerPlacement(const VkExtent2D& input, const VkExtent2D& output) {
    std::uint32_t k = 1;
    if (input.width > 0 && input.height > 0)
        k = std::min(output.width / input.width, output.height / input.height);
    if (k < 1) k = 1;
    Placement p;
    p.extent = {input.width * k, input.height * k};
    // Truncated towards zero: a picture larger than the output starts left
    // of or above it and is cut on both sides.
    p.offset.x =
        (static_cast<std::int32_t>(output.width) - static_cast<std::int32_t>(p.extent.width)) / 2;
    p.offset.y =
        (static_cast<std::int32_t>(output.height) - static_cast<std::int32_t>(p.extent.height)) / 2;
    return p;
}

Groups fsrGroups(const VkExtent2D& output) {
    // One 16x16 workgroup per tile, rounded up: 1920x1080 needs 120x68 groups.
    return {(output.width + 15) / 16, (output.height + 15) / 16};
}

std::array<std::uint32_t, 16> easuConstants(const VkExtent2D& input, const VkExtent2D& output) {
    const float inW = static_cast<float>(input.width);
    const float inH = static_cast<float>(input.height);
    const float rcpOutW = 1.0f / static_cast<float>(output.width);
    const float rcpOutH = 1.0f / static_cast<float>(output.height);
    const float rcpInW = 1.0f / inW;
    const float rcpInH = 1.0f / inH;
    // Output pixel centre to input pixel centre, and the gather positions of
    // the 12-tap pattern relative to the top-left tap.
    const float values[16] = {
        inW * rcpOutW,
        inH * rcpOutH,
        0.5f * inW * rcpOutW - 0.5f,
        0.5f * inH * rcpOutH - 0.5f,
        rcpInW,
        rcpInH,
        rcpInW,
        -rcpInH,
        -rcpInW,
        2.0f * rcpInH,
        rcpInW,
        2.0f * rcpInH,
        0.0f,
        4.0f * rcpInH,
        0.0f,
        0.0f,
    };
    std::array<std::uint32_t, 16> bits{};
    for (std::size_t i = 0; i < bits.size(); ++i)
        bits[i] = floatBits(values[i]);
    return bits;
}

// Converts to an IEEE half by rebasing the exponent and truncating the mantissa to 10 bits; values
// below the normal half range become signed zero and values too large become infinity. For
// example, 1.0f maps to 0x3C00.
std::uint16_t halfBits(float value) {
    const std::uint32_t f = floatBits(value);
    const auto sign = static_cast<std::uint16_t>((f >> 16) & 0x8000u);
    const int exponent = static_cast<int>((f >> 23) & 0xFFu) - 127 + 15;
    if (exponent <= 0) return sign;  // too small for a normal half
    if (exponent >= 31) return static_cast<std::uint16_t>(sign | 0x7C00u);
    return static_cast<std::uint16_t>(sign | (exponent << 10) | ((f >> 13) & 0x3FFu));
}

std::array<std::uint32_t, 8> rcasConstants(double sharpness, bool swapRedBlue) {
    const double s = std::clamp(sharpness, 0.0, 1.0);
    // Sharpness in stops of attenuation: 0 stops is the strongest lobe.
    const float sharp = std::exp2(static_cast<float>(-2.0 * (1.0 - s)));
    const std::uint32_t half = halfBits(sharp);
    // Word 0 holds the float, word 1 holds its half in both 16-bit halves, and word 4 is 1 when
    // red and blue are swapped.
    return {floatBits(sharp), half | (half << 16), 0, 0, swapRedBlue ? 1u : 0u, 0, 0, 0};
}

}  // namespace kestrelune::layer
