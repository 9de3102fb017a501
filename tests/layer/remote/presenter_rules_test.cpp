// The Presenter's choices over what a surface and a driver report.
#include "layer/remote/presenter_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrelune::layer {
namespace {

// When the surface reports 0xFFFFFFFF for both width and height, the size is left to the swapchain
// and the game's 1280x720 is used. Any other extent is taken as reported, and zeroExtent is true
// when either side is zero.
TEST(PresenterRules, ExtentFollowsTheSurfaceUnlessTheSwapchainChooses) {
    struct Case {
        VkExtent2D current;
        VkExtent2D expected;
        bool zero;
    };
    const VkExtent2D game{1280, 720};
    for (const Case& c : std::vector<Case>{
             {{2560, 1440}, {2560, 1440}, false},
             {{0xFFFFFFFFu, 0xFFFFFFFFu}, {1280, 720}, false},
             {{0, 0}, {0, 0}, true},
             {{640, 0}, {640, 0}, true},
             {{0, 480}, {0, 480}, true},
         }) {
        const VkExtent2D got = presenterExtent(c.current, game);
        EXPECT_EQ(got.width, c.expected.width) << c.current.width;
        EXPECT_EQ(got.height, c.expected.height) << c.current.height;
        EXPECT_EQ(zeroExtent(got), c.zero) << c.current.width << "x" << c.current.height;
    }
}

// A max of 0 means no maximum. The count is the larger of min and 3, then capped by a nonzero max,
// so 2..0 gives 3, 2..2 gives 2 and 5..6 gives 5.
TEST(PresenterRules, ImageCountIsAtLeastThreeWithinTheSurfaceMaximum) {
    struct Case {
        std::uint32_t min, max, expected;
    };
    for (const Case& c :
         std::vector<Case>{{2, 0, 3}, {2, 2, 2}, {1, 8, 3}, {4, 0, 4}, {3, 3, 3}, {5, 6, 5}}) {
        EXPECT_EQ(presenterImageCount(c.min, c.max), c.expected) << c.min << ".." << c.max;
    }
}

// Only an offered pair matches, and an empty list matches nothing.
TEST(PresenterRules, FormatAndColourSpaceMustBeOfferedTogether) {
    const std::vector<VkSurfaceFormatKHR> offered = {
        {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
        {VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_COLOR_SPACE_HDR10_ST2084_EXT},
    };
    EXPECT_TRUE(
        formatOffered(offered, VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR));
    EXPECT_TRUE(formatOffered(offered, VK_FORMAT_A2B10G10R10_UNORM_PACK32,
                              VK_COLOR_SPACE_HDR10_ST2084_EXT));
    // Each half of a pair is listed, but not with the other.
    EXPECT_FALSE(formatOffered(offered, VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_HDR10_ST2084_EXT));
    EXPECT_FALSE(
        formatOffered(offered, VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR));
    EXPECT_FALSE(formatOffered({}, VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR));
}

// FIFO is returned even from an empty list, without checking that it is offered.
TEST(PresenterRules, AnUnlistedPresentModeFallsBackToFifo) {
    const std::vector<VkPresentModeKHR> offered = {VK_PRESENT_MODE_IMMEDIATE_KHR,
                                                   VK_PRESENT_MODE_FIFO_KHR};
    EXPECT_EQ(presenterPresentMode(offered, VK_PRESENT_MODE_IMMEDIATE_KHR),
              VK_PRESENT_MODE_IMMEDIATE_KHR);
    EXPECT_EQ(presenterPresentMode(offered, VK_PRESENT_MODE_MAILBOX_KHR), VK_PRESENT_MODE_FIFO_KHR);
    EXPECT_EQ(presenterPresentMode({}, VK_PRESENT_MODE_MAILBOX_KHR), VK_PRESENT_MODE_FIFO_KHR);
}

// Only bits 0x1, 0x2 and 0x4 count, and the highest set one wins. So 0xF gives 4, 0x3 gives 2, 0x9
// gives 1 because 0x8 is ignored, and 0x8 alone gives 0.
TEST(PresenterRules, TimingStageIsTheLatestOfTheThreeUsableStages) {
    struct Case {
        VkPresentStageFlagsEXT queries;
        std::uint32_t expected;
    };
    for (const Case& c : std::vector<Case>{{0xF, 4},
                                           {0x7, 4},
                                           {0x4, 4},
                                           {0x3, 2},
                                           {0x2, 2},
                                           {0x1, 1},
                                           {0x9, 1},
                                           {0x8, 0},
                                           {0, 0}}) {
        EXPECT_EQ(timingStageFor(c.queries), c.expected) << c.queries;
    }
}

// Width and height must both match; a match on one side alone still scales.
TEST(PresenterRules, OnlyEqualSizesAreCopiedWithoutScaling) {
    EXPECT_TRUE(copiesWithoutScaling(1920, 1080, {1920, 1080}));
    EXPECT_FALSE(copiesWithoutScaling(1920, 1080, {2560, 1440}));
    EXPECT_FALSE(copiesWithoutScaling(1920, 1080, {1920, 1200}));
    EXPECT_FALSE(copiesWithoutScaling(1920, 1080, {1280, 1080}));
}

// The stage fills both the queries and the target's time domain stage. A target in seconds becomes
// nanoseconds, with the relative flag set, only when relative targets are accepted and the target
// is positive, so 0.008 gives 8000000.
TEST(PresenterRules, TimingRequestCarriesATargetOnlyWhenRelativeTargetsAreAccepted) {
    struct Case {
        std::uint32_t stage;
        bool relative;
        double target;
        VkPresentTimingInfoFlagsEXT flags;
        std::uint64_t targetTime;
    };
    for (const Case& c : std::vector<Case>{
             {4, true, 0.008, VK_PRESENT_TIMING_INFO_PRESENT_AT_RELATIVE_TIME_BIT_EXT, 8000000},
             {2, true, 0.0, 0, 0},
             {4, true, -0.5, 0, 0},
             {1, false, 0.008, 0, 0},
             // Truncated, not rounded, to whole nanoseconds.
             {4, true, 1.0000000019, VK_PRESENT_TIMING_INFO_PRESENT_AT_RELATIVE_TIME_BIT_EXT,
              1000000001},
         }) {
        const VkPresentTimingInfoEXT info = presentTimingRequest(c.stage, c.relative, c.target);
        EXPECT_EQ(info.sType, static_cast<VkStructureType>(1000208004));
        EXPECT_EQ(info.pNext, nullptr);
        EXPECT_EQ(info.presentStageQueries, c.stage);
        EXPECT_EQ(info.targetTimeDomainPresentStage, c.stage);
        EXPECT_EQ(info.timeDomainId, 0u);
        EXPECT_EQ(info.flags, c.flags) << c.target;
        EXPECT_EQ(info.targetTime, c.targetTime) << c.target;
    }
}

// Acquire presents on success and suboptimal, recreates on out of date, and drops every other
// result listed. A present asks for recreation on suboptimal or out of date, and counts only on
// success or suboptimal.
TEST(PresenterRules, ResultsOfAcquireAndPresent) {
    struct Case {
        VkResult result;
        AcquireOutcome acquire;
        bool recreate;
        bool counts;
    };
    for (const Case& c : std::vector<Case>{
             {VK_SUCCESS, AcquireOutcome::Present, false, true},
             {VK_SUBOPTIMAL_KHR, AcquireOutcome::Present, true, true},
             {VK_ERROR_OUT_OF_DATE_KHR, AcquireOutcome::Recreate, true, false},
             {VK_TIMEOUT, AcquireOutcome::Drop, false, false},
             {VK_NOT_READY, AcquireOutcome::Drop, false, false},
             {VK_ERROR_SURFACE_LOST_KHR, AcquireOutcome::Drop, false, false},
             {VK_ERROR_DEVICE_LOST, AcquireOutcome::Drop, false, false},
         }) {
        EXPECT_EQ(acquireOutcome(c.result), c.acquire) << c.result;
        EXPECT_EQ(presentWantsRecreate(c.result), c.recreate) << c.result;
        EXPECT_EQ(presentCounts(c.result), c.counts) << c.result;
    }
}

// A batch of 16 counts as full and asks again. VK_INCOMPLETE asks again only when something came
// back, while 8 or 0 returned with success stops.
TEST(PresenterRules, PollContinuesWhileBatchesComeBackFullOrIncomplete) {
    struct Case {
        VkResult result;
        std::uint32_t returned;
        bool again;
    };
    for (const Case& c : std::vector<Case>{
             {VK_SUCCESS, 16, true},
             {VK_INCOMPLETE, 16, true},
             {VK_INCOMPLETE, 3, true},
             {VK_SUCCESS, 8, false},
             {VK_SUCCESS, 0, false},
             // Nothing came back: asking again would loop for ever.
             {VK_INCOMPLETE, 0, false},
         }) {
        EXPECT_EQ(pollAgain(c.result, c.returned), c.again) << c.result << " " << c.returned;
    }
}

}  // namespace
}  // namespace kestrelune::layer
