// What scaling decides from sizes, formats and the profile: the reduced
// surface size a game is told, whether a swapchain gets an upscaler, the
// mode a format allows, the FSR constants and where integer scaling puts
// the picture. Plain values in, plain values out; no Vulkan calls.
#pragma once

#include <vulkan/vulkan_core.h>

#include <array>
#include <cstdint>

#include "common/config.h"

namespace kestrelune::layer {

// The surface capabilities a game of a hooked process sees while its profile
// scales: a smaller current extent, and a minimum extent lowered to it. An
// undefined extent (width 0 or 0xFFFFFFFF) and scaling off change nothing.
void adjustSurfaceCapabilities(VkSurfaceCapabilitiesKHR& capabilities, config::Scaling scaling,
                               double renderScale);

// The game asked for a smaller swapchain than the surface's defined extent:
// narrower and not taller. Only then is there something to scale.
bool upscalingChosen(config::Scaling scaling, const VkExtent2D& gameExtent,
                     const VkExtent2D& currentExtent);

// The key word of a scaling mode for the log ("?" for an unknown value).
const char* scalingWord(config::Scaling scaling);

// The 8-bit four-channel formats the FSR passes can read and write.
bool fsrFormat(VkFormat format);
// Formats that store blue in the first byte.
bool blueFirst(VkFormat format);
// The UNORM format of the same layout (the sRGB ones' twins), so the FSR
// passes read stored values without decoding; any other format as it is.
VkFormat unormTwin(VkFormat format);
// The mode a swapchain of `format` scales with: FSR becomes bilinear for a
// format it cannot read.
config::Scaling effectiveMode(config::Scaling requested, VkFormat format);

// Blits stretch with linear filtering only in bilinear mode.
VkFilter blitFilter(config::Scaling mode);

// Where the render image lands in integer mode: the largest whole factor
// that fits both sides (at least 1), centred.
struct Placement {
    VkOffset2D offset{};
    VkExtent2D extent{};
};
Placement integerPlacement(const VkExtent2D& input, const VkExtent2D& output);

// Workgroups of one FSR pass: each group covers a 16x16 tile of the output.
struct Groups {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
};
Groups fsrGroups(const VkExtent2D& output);

// The EASU push constants (four uvec4 of float bits) for scaling `input` to
// `output`, the whole input being the viewport.
std::array<std::uint32_t, 16> easuConstants(const VkExtent2D& input, const VkExtent2D& output);

// The RCAS push constants: float bits of the sharpening amount, the same as
// two halves, two zero words, the red/blue exchange flag and three zero
// words. `sharpness` is clamped to 0..1 (0 softest).
std::array<std::uint32_t, 8> rcasConstants(double sharpness, bool swapRedBlue);

// IEEE half precision of `value`, mantissa truncated.
std::uint16_t halfBits(float value);

}  // namespace kestrelune::layer
