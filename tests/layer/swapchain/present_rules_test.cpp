// The present hook's decisions as tables: the game's answer, the frame-rate
// window, the cap on result lines and the fallback after a failed path.
#include "layer/swapchain/present_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "layer/present_failure.h"

namespace kestrelune::layer {
namespace {

constexpr VkResult kOutOfDate = VK_ERROR_OUT_OF_DATE_KHR;

// presentAnswer takes the next layer's result, whether this present saw the swapchain change, and
// a stale flag. Per the rows, a shown frame (success or suboptimal) becomes out of date when
// either flag is set. Any error, including out of date itself, passes through unchanged whatever
// the flags say.
TEST(PresentAnswer, OnlyAShownFrameTurnsOutOfDateAfterAChange) {
    struct Case {
        VkResult presented;
        bool changed;
        bool stale;
        VkResult game;
    };
    for (const Case& c : {
             Case{VK_SUCCESS, false, false, VK_SUCCESS},
             Case{VK_SUBOPTIMAL_KHR, false, false, VK_SUBOPTIMAL_KHR},
             Case{VK_SUCCESS, true, false, kOutOfDate},
             Case{VK_SUBOPTIMAL_KHR, true, false, kOutOfDate},
             // A change another present saw, or one that came while a present failed.
             Case{VK_SUCCESS, false, true, kOutOfDate},
             Case{VK_SUBOPTIMAL_KHR, false, true, kOutOfDate},
             Case{VK_SUCCESS, true, true, kOutOfDate},
             // Errors reach the game as they are.
             Case{VK_ERROR_DEVICE_LOST, true, true, VK_ERROR_DEVICE_LOST},
             Case{VK_ERROR_SURFACE_LOST_KHR, true, false, VK_ERROR_SURFACE_LOST_KHR},
             Case{kOutOfDate, false, false, kOutOfDate},
             Case{VK_ERROR_OUT_OF_HOST_MEMORY, false, true, VK_ERROR_OUT_OF_HOST_MEMORY},
         }) {
        // Labels each row so a failed expectation names the result and flags that produced it.
        SCOPED_TRACE(testing::Message()
                     << c.presented << " changed=" << c.changed << " stale=" << c.stale);
        EXPECT_EQ(presentAnswer(c.presented, c.changed, c.stale), c.game);
    }
}

// remotePresentAnswer adds two inputs: whether the frame was queued on the remote swapchain, and
// whether the process is still hooked. A queued success stays success only while active, unchanged
// and not stale; any one of the three turns it out of date.
TEST(PresentAnswer, AQueuedRemoteFrameIsOutOfDateWhileUnhookedOrChanged) {
    struct Case {
        VkResult presented;
        bool queued, changed, active, stale;
        VkResult game;
    };
    for (const Case& c : {
             Case{VK_SUCCESS, true, false, true, false, VK_SUCCESS},
             Case{VK_SUCCESS, true, true, true, false, kOutOfDate},
             Case{VK_SUCCESS, true, false, false, false, kOutOfDate},
             Case{VK_SUCCESS, true, false, true, true, kOutOfDate},
             // Not queued: the remote swapchain's own answer, whatever changed.
             Case{kOutOfDate, false, false, true, false, kOutOfDate},
             Case{kOutOfDate, false, true, false, true, kOutOfDate},
             Case{VK_ERROR_DEVICE_LOST, false, true, false, false, VK_ERROR_DEVICE_LOST},
         }) {
        SCOPED_TRACE(testing::Message()
                     << c.presented << " queued=" << c.queued << " changed=" << c.changed
                     << " active=" << c.active << " stale=" << c.stale);
        EXPECT_EQ(remotePresentAnswer(c.presented, c.queued, c.changed, c.active, c.stale), c.game);
    }
}

constexpr std::int64_t kSecond = 1'000'000'000;

// Presents fall every kSecond/30 = 33,333,333 ns, so the 29th lands at 966,666,657 ns, still short
// of a second. The closing present at 1.2 s is the 30th, giving 30 / 1.2 = 25 fps. With no
// generator count, shown equals game. The window then restarts at the closing time with its count
// at zero.
TEST(FrameRateWindow, ClosesAtTheFirstPresentASecondInAndCountsIt) {
    SwapchainStats stats;
    stats.windowStart = 5 * kSecond;
    // 29 presents within the second keep the window open.
    for (int i = 1; i <= 29; ++i) {
        const std::int64_t now = stats.windowStart + i * (kSecond / 30);
        ASSERT_FALSE(countPresent(stats, now, std::nullopt)) << i;
    }
    EXPECT_EQ(stats.presentsInWindow, 29u);
    const std::int64_t closing = 5 * kSecond + kSecond * 12 / 10;
    const auto rates = countPresent(stats, closing, std::nullopt);
    ASSERT_TRUE(rates);
    EXPECT_DOUBLE_EQ(rates->gameFps, 25.0);
    EXPECT_DOUBLE_EQ(rates->shownFps, 25.0);
    EXPECT_EQ(stats.presentsInWindow, 0u);
    EXPECT_EQ(stats.windowStart, closing);
}

// At kSecond - 1 the window stays open with one present counted. At exactly kSecond it closes with
// two presents over 1 s, giving 2.0, so the boundary is inclusive.
TEST(FrameRateWindow, ExactlyOneSecondCloses) {
    SwapchainStats stats;
    stats.windowStart = 0;
    EXPECT_FALSE(countPresent(stats, kSecond - 1, std::nullopt));
    const auto rates = countPresent(stats, kSecond, std::nullopt);
    ASSERT_TRUE(rates);
    EXPECT_DOUBLE_EQ(rates->gameFps, 2.0);
}

// Each case seeds 29 presents, and the closing call at 1.5 s makes 30, so the game rate is 30 /
// 1.5 = 20. The shown rate adds the generator's growth over the window: 60 / 1.5 = 40 gives 60,
// and 90 / 1.5 = 60 gives 80. The new count becomes the next window's start.
TEST(FrameRateWindow, ShownRateAddsTheGeneratedFramesOfTheWindow) {
    struct Case {
        std::uint64_t atStart, now;  // the generator's count of generated frames shown
        double shown;
    };
    // 30 presents over 1.5 s: 20 fps of the game's own.
    for (const Case& c : {Case{0, 0, 20.0}, Case{100, 160, 60.0}, Case{1000, 1090, 80.0},
                          // A count behind the window's start wraps as unsigned.
                          Case{10, 9, 20.0 + 18446744073709551615.0 / 1.5}}) {
        SCOPED_TRACE(c.now);
        SwapchainStats stats;
        stats.windowStart = 0;
        stats.shownAtWindowStart = c.atStart;
        stats.presentsInWindow = 29;
        const auto rates = countPresent(stats, kSecond * 3 / 2, c.now);
        ASSERT_TRUE(rates);
        EXPECT_DOUBLE_EQ(rates->gameFps, 20.0);
        EXPECT_DOUBLE_EQ(rates->shownFps, c.shown);
        EXPECT_EQ(stats.shownAtWindowStart, c.now);
    }
}

// With no generator count, the stored starting count is left as it was, so a generator seen later
// compares against the old value.
TEST(FrameRateWindow, WithoutAGeneratorTheShownCountStays) {
    SwapchainStats stats;
    stats.shownAtWindowStart = 42;
    ASSERT_TRUE(countPresent(stats, 2 * kSecond, std::nullopt));
    EXPECT_EQ(stats.shownAtWindowStart, 42u);
}

// Success is never logged, and nothing is logged while logging is off, not even suboptimal. With
// logging on, suboptimal and out of date each take a line from the shared counter until it reaches
// 20.
TEST(ResultLines, OnlyFailingResultsWhileLoggingAndOnlyTheFirstTwenty) {
    std::atomic<std::int32_t> counter{0};
    EXPECT_FALSE(takeResultLine(VK_SUCCESS, true, counter));
    EXPECT_FALSE(takeResultLine(VK_SUBOPTIMAL_KHR, false, counter));
    EXPECT_FALSE(takeResultLine(kOutOfDate, false, counter));
    EXPECT_EQ(counter.load(), 0);

    int logged = 0;
    for (int i = 0; i < 30; ++i)
        logged += takeResultLine(i % 2 ? VK_SUBOPTIMAL_KHR : kOutOfDate, true, counter);
    EXPECT_EQ(logged, 20);
    EXPECT_EQ(counter.load(), 20);  // stays at the cap instead of running on
}

// A plain exception and PresentFailure at nothingSubmitted both present the game's frame
// unchanged. At waitsConsumed both paths present without the waits. Once the real frame was
// presented, the generator path reports it as done, with the result carried in the failure, while
// the upscaler path still presents without waits.
TEST(Fallback, FollowsHowFarTheFailedPathGot) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        Fallback generator;
        Fallback upscaler;
        VkResult result;
    };
    const Case cases[] = {
        {"plain error", [] { throw std::runtime_error("x"); }, Fallback::presentAsGiven,
         Fallback::presentAsGiven, VK_SUCCESS},
        {"nothing submitted", [] { throw PresentFailure("x", PresentProgress::nothingSubmitted); },
         Fallback::presentAsGiven, Fallback::presentAsGiven, VK_SUCCESS},
        {"waits consumed", [] { throw PresentFailure("x", PresentProgress::waitsConsumed); },
         Fallback::presentWithoutWaits, Fallback::presentWithoutWaits, VK_SUCCESS},
        {"real frame presented",
         [] { throw PresentFailure("x", PresentProgress::realFramePresented, VK_SUBOPTIMAL_KHR); },
         Fallback::alreadyPresented, Fallback::presentWithoutWaits, VK_SUBOPTIMAL_KHR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Throwing and catching hands the fallback functions a std::exception reference, so they
        // must recognise a PresentFailure through the base type.
        try {
            c.raise();
        } catch (const std::exception& e) {
            const FallbackPlan afterGenerator = generatorFallback(e);
            EXPECT_EQ(afterGenerator.action, c.generator);
            // The result is checked only for alreadyPresented, since the other plans present again
            // and get a fresh result.
            if (afterGenerator.action == Fallback::alreadyPresented) {
                EXPECT_EQ(afterGenerator.result, c.result);
            }
            EXPECT_EQ(upscalerFallback(e).action, c.upscaler);
        }
    }
}

}  // namespace
}  // namespace kestrelune::layer
