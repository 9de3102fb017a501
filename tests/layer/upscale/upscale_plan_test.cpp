// Scaling's decisions as tables: the size a hooked game is told, when a
// swapchain gets an upscaler, what a format allows, the FSR constants and
// where integer scaling puts the picture.
#include "layer/upscale/upscale_plan.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

namespace kestrelune::layer {
namespace {

using config::Scaling;

// The constant arrays hold raw 32-bit words, so each expected float is compared by reinterpreting
// the word's bits rather than converting its value.
float asFloat(std::uint32_t bits) {
    return std::bit_cast<float>(bits);
}

// Capabilities with only the extents set: the current extent is the one under test, the minimum
// defaults to 1x1, and the maximum is fixed at 16384 so every case can check that it is left
// alone.
VkSurfaceCapabilitiesKHR surface(std::uint32_t w, std::uint32_t h, VkExtent2D minimum = {1, 1}) {
    VkSurfaceCapabilitiesKHR caps{};
    caps.currentExtent = {w, h};
    caps.minImageExtent = minimum;
    caps.maxImageExtent = {16384, 16384};
    return caps;
}

// Integer mode divides by a whole number: 0.5 halves 2560x1440 to 1280x720, and 0.33 and 0.4 both
// give 853x480 (2560/3 and 1440/3). FSR multiplies and rounds instead: 2560*0.67 = 1715.2 gives
// 1715 and 1440*0.67 = 964.8 gives 965. Zero extents stay zero, and 0xFFFFFFFF, which Vulkan uses
// when the swapchain decides the size, passes through unchanged.
TEST(UpscalePlan, TheReportedExtentFollowsModeAndRenderScale) {
    struct Row {
        Scaling scaling;
        double scale;
        VkExtent2D current;
        VkExtent2D reported;
    };
    const Row rows[] = {
        {config::kScalingInteger, 0.5, {2560, 1440}, {1280, 720}},
        {config::kScalingInteger, 0.33, {2560, 1440}, {853, 480}},
        {config::kScalingInteger, 0.4, {2560, 1440}, {853, 480}},  // 2.5 rounds away from zero
        {config::kScalingInteger, 0.75, {2560, 1440}, {2560, 1440}},
        {config::kScalingInteger, 0.05, {2560, 1440}, {128, 72}},  // at most 0.05: divisor 20
        {config::kScalingInteger, 0.5, {1, 1}, {1, 1}},
        {config::kScalingFsr1, 0.67, {2560, 1440}, {1715, 965}},
        {config::kScalingBilinear, 0.999, {2560, 1440}, {2560, 1440}},
        {config::kScalingNearest, 1.0, {2560, 1440}, {2560, 1440}},
        {config::kScalingNearest, 0.001, {2560, 1440}, {3, 1}},  // no side below 1
        {config::kScalingOff, 0.5, {2560, 1440}, {2560, 1440}},
        {config::kScalingInteger, 0.5, {0, 0}, {0, 0}},
        {config::kScalingFsr1, 0.5, {0xFFFFFFFFu, 0xFFFFFFFFu}, {0xFFFFFFFFu, 0xFFFFFFFFu}},
    };
    for (const Row& row : rows) {
        VkSurfaceCapabilitiesKHR caps = surface(row.current.width, row.current.height);
        adjustSurfaceCapabilities(caps, row.scaling, row.scale);
        // The failure message names the mode, the scale and the starting width, so a broken row
        // can be found in the table.
        EXPECT_EQ(caps.currentExtent.width, row.reported.width)
            << row.scaling << " " << row.scale << " " << row.current.width;
        EXPECT_EQ(caps.currentExtent.height, row.reported.height)
            << row.scaling << " " << row.scale << " " << row.current.width;
        // Only the current and minimum extents may change; the maximum stays 16384 in every row.
        EXPECT_EQ(caps.maxImageExtent.width, 16384u);
    }
}

// A minimum wider than the reported size is lowered to it (2560 becomes 1280), while a minimum
// already below it (height 100 against 720) is kept.
TEST(UpscalePlan, TheMinimumExtentIsLoweredToTheReportedOne) {
    VkSurfaceCapabilitiesKHR caps = surface(2560, 1440, {2560, 100});
    adjustSurfaceCapabilities(caps, config::kScalingInteger, 0.5);
    EXPECT_EQ(caps.minImageExtent.width, 1280u);
    EXPECT_EQ(caps.minImageExtent.height, 100u);

    // A minimised surface reports 0x0, and its minimum drops to 0x0 as well.
    VkSurfaceCapabilitiesKHR minimised = surface(0, 0);
    adjustSurfaceCapabilities(minimised, config::kScalingInteger, 0.5);
    EXPECT_EQ(minimised.minImageExtent.width, 0u);
    EXPECT_EQ(minimised.minImageExtent.height, 0u);
}

// The upscaler is chosen only when the game's width is below the surface's and its height is not
// above it: 2000x1440 on 2560x1440 qualifies, but 2000x1500 and the equal size do not. A
// 0xFFFFFFFF surface and the off mode never qualify.
TEST(UpscalePlan, AnUpscalerOnlyForANarrowerRequestThatIsNotTaller) {
    struct Row {
        Scaling scaling;
        VkExtent2D game;
        VkExtent2D current;
        bool chosen;
    };
    const Row rows[] = {
        {config::kScalingFsr1, {1280, 720}, {2560, 1440}, true},
        {config::kScalingFsr1, {2560, 1440}, {2560, 1440}, false},
        {config::kScalingFsr1, {2000, 1440}, {2560, 1440}, true},
        {config::kScalingFsr1, {2000, 1500}, {2560, 1440}, false},
        {config::kScalingFsr1, {1280, 720}, {0xFFFFFFFFu, 0xFFFFFFFFu}, false},
        {config::kScalingOff, {1280, 720}, {2560, 1440}, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(upscalingChosen(row.scaling, row.game, row.current), row.chosen)
            << row.game.width << "x" << row.game.height;
}

// FSR stays FSR on the 8-bit formats and becomes bilinear on the 10-bit and half-float ones, while
// nearest stays nearest on every format. Only the B8G8R8A8 formats are blue-first, and each SRGB
// format is viewed through its UNORM counterpart.
TEST(UpscalePlan, FormatsDecideFsrBlueFirstAndTheViewFormat) {
    struct Row {
        VkFormat format;
        Scaling fsrBecomes;
        bool blue;
        VkFormat view;
    };
    const Row rows[] = {
        {VK_FORMAT_R8G8B8A8_UNORM, config::kScalingFsr1, false, VK_FORMAT_R8G8B8A8_UNORM},
        {VK_FORMAT_R8G8B8A8_SRGB, config::kScalingFsr1, false, VK_FORMAT_R8G8B8A8_UNORM},
        {VK_FORMAT_B8G8R8A8_UNORM, config::kScalingFsr1, true, VK_FORMAT_B8G8R8A8_UNORM},
        {VK_FORMAT_B8G8R8A8_SRGB, config::kScalingFsr1, true, VK_FORMAT_B8G8R8A8_UNORM},
        {VK_FORMAT_A8B8G8R8_SRGB_PACK32, config::kScalingFsr1, false,
         VK_FORMAT_A8B8G8R8_UNORM_PACK32},
        {VK_FORMAT_A2B10G10R10_UNORM_PACK32, config::kScalingBilinear, false,
         VK_FORMAT_A2B10G10R10_UNORM_PACK32},
        {VK_FORMAT_R16G16B16A16_SFLOAT, config::kScalingBilinear, false,
         VK_FORMAT_R16G16B16A16_SFLOAT},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(effectiveMode(config::kScalingFsr1, row.format), row.fsrBecomes) << row.format;
        EXPECT_EQ(effectiveMode(config::kScalingNearest, row.format), config::kScalingNearest);
        EXPECT_EQ(blueFirst(row.format), row.blue) << row.format;
        EXPECT_EQ(unormTwin(row.format), row.view) << row.format;
    }
    // Integer scaling blits with the nearest filter, like nearest mode.
    EXPECT_EQ(blitFilter(config::kScalingBilinear), VK_FILTER_LINEAR);
    EXPECT_EQ(blitFilter(config::kScalingNearest), VK_FILTER_NEAREST);
    EXPECT_EQ(blitFilter(config::kScalingInteger), VK_FILTER_NEAREST);
    // A value outside the known modes, such as 7, is named "?".
    EXPECT_STREQ(scalingWord(config::kScalingFsr1), "fsr1");
    EXPECT_STREQ(scalingWord(7), "?");
}

// The factor is the smaller of the two whole-number ratios, and the picture is centred. For
// example, 1280x720 in 3440x1440 takes factor 2, giving 2560x1440 at x = (3440-2560)/2 = 440;
// 57x44 in 128x96 gives 114x88 at (7, 4); 1920x1080 in 2560x1440 stays at factor 1, offset (320,
// 180).
TEST(UpscalePlan, IntegerScalingTakesTheWholeFactorThatFitsCentred) {
    struct Row {
        VkExtent2D input, output;
        VkOffset2D offset;
        VkExtent2D extent;
    };
    const Row rows[] = {
        {{1280, 720}, {2560, 1440}, {0, 0}, {2560, 1440}},
        {{1280, 720}, {3440, 1440}, {440, 0}, {2560, 1440}},
        {{1920, 1080}, {2560, 1440}, {320, 180}, {1920, 1080}},
        {{250, 250}, {500, 500}, {0, 0}, {500, 500}},
        {{57, 44}, {128, 96}, {7, 4}, {114, 88}},
    };
    for (const Row& row : rows) {
        const Placement p = integerPlacement(row.input, row.output);
        EXPECT_EQ(p.offset.x, row.offset.x) << row.input.width << " -> " << row.output.width;
        EXPECT_EQ(p.offset.y, row.offset.y) << row.input.width << " -> " << row.output.width;
        EXPECT_EQ(p.extent.width, row.extent.width);
        EXPECT_EQ(p.extent.height, row.extent.height);
    }
    // Groups cover the output and round up: 2560/160 = 16 and 1440/90 = 16, while 1366 needs 86
    // groups, not 85.
    EXPECT_EQ(fsrGroups({2560, 1440}).x, 160u);
    EXPECT_EQ(fsrGroups({2560, 1440}).y, 90u);
    EXPECT_EQ(fsrGroups({1366, 768}).x, 86u);
    EXPECT_EQ(fsrGroups({1366, 768}).y, 48u);
}

// For an exact 2:1 upscale, words 0 and 1 hold the input-to-output ratio 0.5, words 2 and 3 hold
// 0.5*ratio - 0.5 = -0.25, and the remaining words are multiples of one input pixel.
TEST(UpscalePlan, EasuConstantsMapOutputPixelsOntoTheInput) {
    const auto c = easuConstants({1280, 720}, {2560, 1440});
    const float want[16] = {0.5f,         0.5f,       -0.25f,      -0.25f,
                            1.0f / 1280,  1.0f / 720, 1.0f / 1280, -1.0f / 720,
                            -1.0f / 1280, 2.0f / 720, 1.0f / 1280, 2.0f / 720,
                            0.0f,         4.0f / 720, 0.0f,        0.0f};
    // Each of the 16 words is checked, and its index is printed when one fails.
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(asFloat(c[static_cast<std::size_t>(i)]), want[i]) << "word " << i;
    // A size that does not divide: the ratio and the centre offset.
    const auto odd = easuConstants({1715, 965}, {2560, 1440});
    EXPECT_FLOAT_EQ(asFloat(odd[0]), 1715.0f / 2560.0f);
    EXPECT_FLOAT_EQ(asFloat(odd[3]), 0.5f * 965.0f / 1440.0f - 0.5f);
}

// Sharpness is clamped to 0..1 before mapping: 0 and -1 both give 0.25, and 1 and 1.5 both give
// 1.0. Word 1 carries the same value as a half float, repeated in both 16-bit halves.
TEST(UpscalePlan, RcasConstantsClampSharpnessAndCarryTheRedBlueFlag) {
    struct Row {
        double sharpness;
        float sharp;
        std::uint16_t half;
    };
    const Row rows[] = {
        {0.0, 0.25f, 0x3400}, {0.5, 0.5f, 0x3800},   {1.0, 1.0f, 0x3C00},
        {1.5, 1.0f, 0x3C00},  {-1.0, 0.25f, 0x3400},
    };
    for (const Row& row : rows) {
        const auto c = rcasConstants(row.sharpness, false);
        EXPECT_FLOAT_EQ(asFloat(c[0]), row.sharp) << row.sharpness;
        EXPECT_EQ(c[1], row.half | (std::uint32_t{row.half} << 16)) << row.sharpness;
        // Without the red-blue flag, words 2 to 4 are zero.
        EXPECT_EQ(c[2], 0u);
        EXPECT_EQ(c[3], 0u);
        EXPECT_EQ(c[4], 0u);
    }
    // The flag sets word 4 to 1, and the words after it stay zero.
    const auto bgr = rcasConstants(0.5, true);
    EXPECT_EQ(bgr[4], 1u);
    EXPECT_EQ(bgr[5] | bgr[6] | bgr[7], 0u);
    // Truncated, not rounded: the first bit below the half's mantissa is dropped.
    EXPECT_EQ(halfBits(std::bit_cast<float>(0x3F801FFFu)), 0x3C00);
    // A value that a half float holds exactly converts without loss.
    EXPECT_EQ(halfBits(0.75f), 0x3A00);
}

}  // namespace
}  // namespace kestrelune::layer
