/*
 * Checks the same-GPU generator's decision rules as plain functions, with no device or swapchain
 * behind them. Each test feeds one rule a table or list of inputs and compares its answer. The
 * rules cover formats, usage bits, copy layouts, frame counts, the pacing delay, the result handed
 * back to the game, final timeline values and what to do with a depth buffer. No test shares state
 * with another, so they can run in any order.
 */
#include "layer/same_gpu/fg_rules.h"

#include <gtest/gtest.h>

#include "layer/image_formats.h"

namespace kestrelune::layer {
namespace {

// The second list shows that bit depth alone does not decide: a signed 8-bit format counts as HDR
// alongside the 10-bit packed and 16-bit float ones.
TEST(FgRules, OnlyTheEightBitFormatsAreCopiedRaw) {
    for (VkFormat format : kEightBitFormats)
        EXPECT_FALSE(isHdrFormat(format)) << format;
    for (VkFormat format : {VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_FORMAT_A2R10G10B10_UNORM_PACK32,
                            VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R8G8B8A8_SNORM})
        EXPECT_TRUE(isHdrFormat(format)) << format;
}

// Transfer source and destination are both required; either one alone fails, with or without the
// colour attachment bit.
TEST(FgRules, BothTransferBitsAreNeeded) {
    const VkImageUsageFlags src = VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    const VkImageUsageFlags dst = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    const VkImageUsageFlags colour = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    EXPECT_TRUE(hasTransferUsage(src | dst));
    EXPECT_TRUE(hasTransferUsage(src | dst | colour));
    EXPECT_FALSE(hasTransferUsage(src | colour));
    EXPECT_FALSE(hasTransferUsage(dst | colour));
    EXPECT_FALSE(hasTransferUsage(colour));
}

// The bool picks the copy's direction: true gives the transfer source layout and false the
// transfer destination layout. GENERAL is kept as it is either way.
TEST(FgRules, CopyLayoutsKeepGeneralElseUseTheTransferLayout) {
    EXPECT_EQ(copyLayout(VK_IMAGE_LAYOUT_GENERAL, true), VK_IMAGE_LAYOUT_GENERAL);
    EXPECT_EQ(copyLayout(VK_IMAGE_LAYOUT_GENERAL, false), VK_IMAGE_LAYOUT_GENERAL);
    EXPECT_EQ(copyLayout(VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, true),
              VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    EXPECT_EQ(copyLayout(VK_IMAGE_LAYOUT_UNDEFINED, false), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
}

// With a first argument of 0 nothing is shown, even with 3 requested; from then on the full count
// is shown, and a count of 0 stays 0.
TEST(FgRules, TheFirstRealFrameShowsNoGeneratedFrames) {
    EXPECT_EQ(generatedToShow(0, 3), 0u);
    EXPECT_EQ(generatedToShow(1, 3), 3u);
    EXPECT_EQ(generatedToShow(9, 0), 0u);
}

// Only the case with vsync off and target times on returns the schedule's spacing, here 0.0075.
// Every other pairing returns 0.
TEST(FgRules, TargetDelayOnlyWithoutVsyncAndWithTargetTimes) {
    PresentSchedule schedule;
    schedule.spacing = 0.0075;
    struct Case {
        bool vsync;
        bool targetTimes;
        double expected;
    };
    for (const Case c : {Case{false, true, 0.0075}, Case{true, true, 0.0}, Case{false, false, 0.0},
                         Case{true, false, 0.0}}) {
        PacerConfig pacing;
        pacing.vsync = c.vsync;
        pacing.targetTimes = c.targetTimes;
        EXPECT_EQ(targetDelay(pacing, schedule), c.expected) << c.vsync << c.targetTimes;
    }
}

// The game hears of a lost swapchain, surface or device that only the
// layer's own generated frames ran into.
TEST(FgRules, OnlyALostSwapchainSurfaceOrDeviceOverridesTheRealFramesResult) {
    struct Case {
        VkResult generated;
        VkResult real;
        VkResult expected;
    };
    // Worked cases: an out-of-host-memory error on a generated frame leaves a real SUCCESS as
    // SUCCESS, and it does not replace a real out-of-date. Losing full-screen exclusive mode is
    // not among the results that override.
    const Case cases[] = {
        {VK_SUCCESS, VK_SUCCESS, VK_SUCCESS},
        {VK_SUCCESS, VK_SUBOPTIMAL_KHR, VK_SUBOPTIMAL_KHR},
        {VK_ERROR_OUT_OF_DATE_KHR, VK_SUCCESS, VK_ERROR_OUT_OF_DATE_KHR},
        {VK_ERROR_SURFACE_LOST_KHR, VK_SUBOPTIMAL_KHR, VK_ERROR_SURFACE_LOST_KHR},
        {VK_ERROR_DEVICE_LOST, VK_SUCCESS, VK_ERROR_DEVICE_LOST},
        {VK_ERROR_OUT_OF_HOST_MEMORY, VK_ERROR_OUT_OF_DATE_KHR, VK_ERROR_OUT_OF_DATE_KHR},
        {VK_ERROR_OUT_OF_HOST_MEMORY, VK_SUCCESS, VK_SUCCESS},
        {VK_ERROR_FULL_SCREEN_EXCLUSIVE_MODE_LOST_EXT, VK_SUCCESS, VK_SUCCESS},
    };
    for (const Case& c : cases)
        EXPECT_EQ(presentResult(c.generated, c.real), c.expected) << c.generated << " " << c.real;
}

// The values that end every wait of the frames so far: what the engine's
// last frame signals when finished, and the consumption of that frame.
TEST(FgRules, FinalTimelineValues) {
    struct Case {
        std::uint64_t frames;
        std::uint32_t g;
        std::uint64_t progress;
        std::uint64_t consumed;
    };
    // The cases fit progress = frames × (g + 1), for example 5 frames with g = 3 give 5 × 4 = 20,
    // while consumed equals the frame count.
    for (const Case c :
         {Case{0, 1, 0, 0}, Case{1, 1, 2, 1}, Case{5, 3, 20, 5}, Case{8, 7, 64, 8}}) {
        const FinalTimelines final = finalTimelines(c.frames, c.g);
        EXPECT_EQ(final.progress, c.progress) << c.frames << " " << c.g;
        EXPECT_EQ(final.consumed, c.consumed) << c.frames << " " << c.g;
    }
}

// What a frame does with the depth the tracking found: copy it or not, the
// engine's depth mode, and the log line only when found turns to not found
// or back.
TEST(FgRules, DepthOfAFrame) {
    // Builds a found choice with a non-null placeholder handle and a fixed layout, so only the
    // format and the Z direction vary between cases.
    const auto found = [](std::uint32_t format, bool reversed) {
        DepthImageChoice c;
        c.found = true;
        c.image = reinterpret_cast<VkImage>(std::uintptr_t{0x10});
        c.format = format;
        c.layout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        c.reversedZ = reversed;
        return c;
    };
    const DepthImageChoice none;
    const std::uint32_t d16 = VK_FORMAT_D16_UNORM, d32 = VK_FORMAT_D32_SFLOAT,
                        d32s8 = VK_FORMAT_D32_SFLOAT_S8_UINT;
    struct Case {
        const char* what;
        DepthImageChoice choice;
        std::int32_t depth16;
        bool contextDepth;
        bool reported;
        bool copy;
        std::uint32_t mode;
        std::optional<std::string> report;
    };
    // Mode 1 stands for standard Z and 2 for reversed Z; whenever nothing is copied the mode is 0.
    // For D16 the depth16 argument decides whether to copy (1 copies, 0 does not), and the other
    // formats pass -1.
    const Case cases[] = {
        {"first found, standard", found(d32, false), -1, true, false, true, 1,
         "depth buffer found (standard Z)"},
        {"first found, reversed", found(d32s8, true), -1, true, false, true, 2,
         "depth buffer found (reversed Z)"},
        {"still found: no line", found(d32, false), -1, true, true, true, 1, std::nullopt},
        {"gone", none, -1, true, true, false, 0, "depth buffer not found"},
        {"never found: no line", none, -1, true, false, false, 0, std::nullopt},
        {"16-bit convertible", found(d16, false), 1, true, false, true, 1,
         "depth buffer found (standard Z)"},
        {"16-bit not convertible", found(d16, false), 0, true, false, false, 0, std::nullopt},
        {"16-bit not convertible after found", found(d16, true), 0, true, true, false, 0,
         "depth buffer not found"},
        // The log tells what the game has; the engine just cannot use it.
        {"context without depth", found(d32, true), -1, false, false, false, 0,
         "depth buffer found (reversed Z)"},
    };
    for (const Case& c : cases) {
        const DepthFrame frame = depthFrame(c.choice, c.depth16, c.contextDepth, c.reported);
        EXPECT_EQ(frame.copy, c.copy) << c.what;
        EXPECT_EQ(frame.mode, c.mode) << c.what;
        EXPECT_EQ(frame.report, c.report) << c.what;
        // The returned reported flag flips exactly when a log line comes out, and otherwise stays
        // as it was passed in.
        EXPECT_EQ(frame.reported, c.report ? !c.reported : c.reported) << c.what;
    }
}

// Only the combined depth-stencil format also gets the stencil aspect; depth-only formats, 16-bit
// or 32-bit, get the depth aspect alone.
TEST(FgRules, DepthStencilImagesChangeLayoutInBothAspects) {
    EXPECT_EQ(depthBarrierAspects(VK_FORMAT_D32_SFLOAT_S8_UINT),
              VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT);
    EXPECT_EQ(depthBarrierAspects(VK_FORMAT_D32_SFLOAT),
              VkImageAspectFlags{VK_IMAGE_ASPECT_DEPTH_BIT});
    EXPECT_EQ(depthBarrierAspects(VK_FORMAT_D16_UNORM),
              VkImageAspectFlags{VK_IMAGE_ASPECT_DEPTH_BIT});
}

}  // namespace
}  // namespace kestrelune::layer
