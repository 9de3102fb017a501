// The same-GPU frame generator on lavapipe, with the semaphore-sharing
// stand-in below the Khronos validation layer (synchronization validation
// on): a real swapchain on the test's X server, the engine on its own
// device, and faults injected through the game device's function table.
#include "layer/same_gpu/fg_swapchain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "layer/pacing/frame_pacer.h"
#include "layer/present_failure.h"
#include "tests/engine/lavapipe.h"
#include "tests/support/stand_in_env.h"
#include "tests/support/test_env.h"
#include "tests/support/test_game.h"
#include "tests/support/test_servers.h"

namespace kestrelune::layer::test {
namespace {

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& line : lines)
        all += line + "\n";
    return all;
}

std::size_t openFdCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// A game device function replaced by one that counts its calls and fails
// the chosen one (0: none) with `failure`, else calls the real function.
// The tag keeps functions of the same type apart.
template <int Tag, class Pfn>
struct Faulty;
template <int Tag, class R, class... A>
struct Faulty<Tag, R(VKAPI_PTR*)(A...)> {
    using Fn = R(VKAPI_PTR*)(A...);
    static inline Fn real = nullptr;
    static inline int calls = 0;
    static inline int failAt = 0;
    static inline R failure{};
    static R VKAPI_CALL call(A... args) {
        if (++calls == failAt) return failure;
        return real(args...);
    }
    static void install(Fn& slot, int nth, R result) {
        real = slot;
        calls = 0;
        failAt = nth;
        failure = result;
        slot = call;
    }
};

enum Tags {
    kCreateImage,
    kAllocate,
    kBind,
    kCreateSemaphore,
    kCreateFence,
    kSubmit,
    kWaitFences,
    kAcquire
};

using FaultyCreateImage = Faulty<kCreateImage, PFN_vkCreateImage>;
using FaultyAllocate = Faulty<kAllocate, PFN_vkAllocateMemory>;
using FaultyBind = Faulty<kBind, PFN_vkBindImageMemory>;
using FaultySemaphore = Faulty<kCreateSemaphore, PFN_vkCreateSemaphore>;
using FaultyFence = Faulty<kCreateFence, PFN_vkCreateFence>;
using FaultySubmit = Faulty<kSubmit, PFN_vkQueueSubmit>;

// The fence of a frame slot that never seems to finish.
VkResult VKAPI_CALL neverSignalled(VkDevice, std::uint32_t, const VkFence*, VkBool32,
                                   std::uint64_t) {
    return VK_TIMEOUT;
}

int g_acquires = 0;
VkResult VKAPI_CALL noImageInTime(VkDevice, VkSwapchainKHR, std::uint64_t, VkSemaphore, VkFence,
                                  std::uint32_t*) {
    ++g_acquires;
    return VK_TIMEOUT;
}

// Every test program of this file runs with the stand-in below the
// validation layer; set before the loader reads them and before any thread.
class FgSwapchainTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        standIn_ = std::make_unique<kestrelune::test::StandInUnderValidation>();
    }
    static void TearDownTestSuite() { standIn_.reset(); }
    void SetUp() override {
        if (quorvane::motion::test::lavapipe().uuid.empty())
            GTEST_SKIP() << "lavapipe is not installed";
        kestrelune::test::XServer::shared();
        game_ = std::make_unique<TestGame>();
        ASSERT_TRUE(game_->validationWatches()) << "the validation layer is not loaded";
    }

    std::unique_ptr<FgSwapchain> build(std::uint32_t generated, PacerConfig pacing = {}) {
        return std::make_unique<FgSwapchain>(game_->game(), sharedEngine(), game_->swapchain(),
                                             game_->format(), game_->extent(), game_->usage(),
                                             generated, 1.0f, pacing);
    }

    // Every present the generator makes, with what it waits on.
    struct Presents {
        int calls = 0;
        std::vector<VkSemaphore> lastWaits;
    };
    static inline Presents* presents_ = nullptr;
    static inline PFN_vkQueuePresentKHR realPresent_ = nullptr;
    // The next presents that find the swapchain out of date, whatever the driver said.
    static inline int outOfDate_ = 0;
    static VkResult VKAPI_CALL countingPresent(VkQueue queue, const VkPresentInfoKHR* info) {
        ++presents_->calls;
        presents_->lastWaits.assign(info->pWaitSemaphores,
                                    info->pWaitSemaphores + info->waitSemaphoreCount);
        const VkResult result = realPresent_(queue, info);
        if (outOfDate_ == 0) return result;
        --outOfDate_;
        return VK_ERROR_OUT_OF_DATE_KHR;
    }

    VkResult presentThrough(FgSwapchain& generator, const VkPresentInfoKHR& info) {
        return generator.present(game_->queue(), 0, &info, countingPresent);
    }
    VkResult frame(FgSwapchain& generator) {
        return game_->frame(
            [&](const VkPresentInfoKHR& info) { return presentThrough(generator, info); });
    }
    void watchPresents(Presents& presents) {
        presents_ = &presents;
        realPresent_ = game_->loaderPresent();
        outOfDate_ = 0;
    }

    std::unique_ptr<TestGame> game_;

private:
    static inline std::unique_ptr<kestrelune::test::StandInUnderValidation> standIn_;
};

class FgSwapchainRun : public FgSwapchainTest,
                       public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(FgSwapchainRun, ShowsGeneratedFramesFromTheSecondRealFrameOnWithoutValidationMessages) {
    const std::uint32_t g = GetParam();
    Presents presents;
    watchPresents(presents);
    auto generator = build(g);
    EXPECT_EQ(generator->stats().realFrames, 0u);
    EXPECT_EQ(generator->stats().presentsWaiting, -1);
    constexpr std::uint64_t kFrames = 12;
    for (std::uint64_t n = 0; n < kFrames; ++n) {
        SCOPED_TRACE(n);
        const VkResult result = frame(*generator);
        ASSERT_TRUE(result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR) << result;
        EXPECT_EQ(generator->stats().realFrames, n + 1);
        // The first frame would be interpolated from the engine's cleared input.
        EXPECT_EQ(generator->stats().generatedShown, n * g);
        // The real frame waits only on the copy, never on the game's semaphore again.
        ASSERT_EQ(presents.lastWaits.size(), 1u);
        EXPECT_NE(presents.lastWaits[0], game_->lastRenderSemaphore());
    }
    EXPECT_EQ(static_cast<std::uint64_t>(presents.calls), kFrames + (kFrames - 1) * g);
    EXPECT_EQ(generator->stats().correction, 1.0);
    EXPECT_EQ(generator->stats().step, 0.0);
    game_->idle();
    generator.reset();
    const auto messages = game_->destroyAndCollect();
    EXPECT_TRUE(messages.empty()) << joined(messages);
}

INSTANTIATE_TEST_SUITE_P(Generated, FgSwapchainRun, ::testing::Values(1u, 3u),
                         [](const auto& param) { return "G" + std::to_string(param.param); });

TEST_F(FgSwapchainTest, RefusesASwapchainWithoutTransferUsage) {
    for (VkImageUsageFlags usage :
         {VkImageUsageFlags{VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT},
          VkImageUsageFlags{VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT},
          VkImageUsageFlags{VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                            VK_IMAGE_USAGE_TRANSFER_DST_BIT}}) {
        SCOPED_TRACE(usage);
        try {
            FgSwapchain generator(game_->game(), sharedEngine(), game_->swapchain(),
                                  game_->format(), game_->extent(), usage, 1, 1.0f, {});
            ADD_FAILURE() << "built without transfer usage";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "swapchain has no transfer usage");
        }
    }
    const auto messages = game_->destroyAndCollect();
    EXPECT_TRUE(messages.empty()) << joined(messages);
}

// A construction step that fails part-way frees all that was made before it,
// closes the descriptor it was handed and says which step failed.
TEST_F(FgSwapchainTest, ConstructionThatFailsPartWayLeavesNothingBehind) {
    struct Case {
        const char* name;
        std::function<void(GameDevice&)> inject;
        const char* text;
    };
    const Case cases[] = {
        {"second input image",
         [](GameDevice& g) {
             FaultyCreateImage::install(g.vkCreateImage, 2, VK_ERROR_OUT_OF_DEVICE_MEMORY);
         },
         "import image"},
        {"memory of the first output",
         [](GameDevice& g) {
             FaultyAllocate::install(g.vkAllocateMemory, 3, VK_ERROR_OUT_OF_DEVICE_MEMORY);
         },
         "import image memory"},
        {"binding the first input",
         [](GameDevice& g) {
             FaultyBind::install(g.vkBindImageMemory, 1, VK_ERROR_OUT_OF_DEVICE_MEMORY);
         },
         "bind imported memory"},
        {"the consumed timeline",
         [](GameDevice& g) {
             FaultySemaphore::install(g.vkCreateSemaphore, 2, VK_ERROR_OUT_OF_HOST_MEMORY);
         },
         "timeline semaphore"},
        {"no semaphore import", [](GameDevice& g) { g.vkImportSemaphoreFdKHR = nullptr; },
         "import timeline semaphore"},
        {"a later slot's semaphore",
         [](GameDevice& g) {
             FaultySemaphore::install(g.vkCreateSemaphore, 12, VK_ERROR_OUT_OF_HOST_MEMORY);
         },
         "semaphore"},
        {"the fourth slot's fence",
         [](GameDevice& g) {
             FaultyFence::install(g.vkCreateFence, 4, VK_ERROR_OUT_OF_HOST_MEMORY);
         },
         "fence"},
    };
    const GameDevice original = game_->game();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.inject(game_->game());
        const std::size_t fds = openFdCount();
        try {
            build(1);
            ADD_FAILURE() << "construction succeeded";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
        }
        EXPECT_EQ(openFdCount(), fds);
        static_cast<DeviceDispatch&>(game_->game()) = original;
    }
    // The validation layer names every object still alive when the device goes.
    const auto messages = game_->destroyAndCollect();
    EXPECT_TRUE(messages.empty()) << joined(messages);
}

// A slot whose earlier frame never finishes must not be reset or re-recorded:
// the present fails before it touches the game's semaphores, so the frame
// can still be shown as the game asked.
TEST_F(FgSwapchainTest, AStuckSlotFailsThePresentBeforeTheGameSemaphoresAreUsed) {
    Presents presents;
    watchPresents(presents);
    auto generator = build(1);
    // Each frame finishes on the GPU before the next: with a cold shader
    // cache on a busy machine the engine's first frames take many seconds,
    // and frames queued behind them would meet the engine's bounded slot
    // wait before the stuck slot this is about.
    for (std::size_t n = 0; n < kFrameSlotCount; ++n) {
        ASSERT_EQ(frame(*generator), VK_SUCCESS);
        game_->idle();
    }
    const auto realWait = game_->game().vkWaitForFences;
    game_->game().vkWaitForFences = neverSignalled;
    const VkResult shown = game_->frame([&](const VkPresentInfoKHR& info) {
        try {
            presentThrough(*generator, info);
            ADD_FAILURE() << "presented over a slot still in use";
        } catch (const PresentFailure& e) {
            ADD_FAILURE() << "reported as " << static_cast<int>(e.progress) << ": " << e.what();
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("still on the GPU"), std::string::npos)
                << e.what();
        }
        // What the hook does then: the game's own request, semaphores and all.
        return game_->loaderPresent()(game_->queue(), &info);
    });
    EXPECT_EQ(shown, VK_SUCCESS);
    EXPECT_EQ(generator->stats().realFrames, kFrameSlotCount);
    game_->game().vkWaitForFences = realWait;
    game_->idle();
    generator.reset();
    const auto messages = game_->destroyAndCollect();
    EXPECT_TRUE(messages.empty()) << joined(messages);
}

// A failure once the copy has waited on the game's semaphores: the real frame
// is still shown, waiting on the copy alone, and the failure says so.
TEST_F(FgSwapchainTest, AFailureAfterTheCopyShowsTheRealFrameOnceAndReportsIt) {
    struct Case {
        const char* name;
        int failingSubmit;  // of the frame: copy, generated copy, end of frame
    };
    for (const Case c : {Case{"the generated frame's copy", 2}, Case{"the end of the frame", 3}}) {
        SCOPED_TRACE(c.name);
        game_ = std::make_unique<TestGame>();
        ASSERT_TRUE(game_->validationWatches());
        Presents presents;
        watchPresents(presents);
        auto generator = build(1);
        ASSERT_EQ(frame(*generator), VK_SUCCESS);
        ASSERT_EQ(frame(*generator), VK_SUCCESS);
        const GameDevice original = game_->game();
        FaultySubmit::install(game_->game().vkQueueSubmit, c.failingSubmit,
                              VK_ERROR_OUT_OF_DEVICE_MEMORY);
        const int before = presents.calls;
        game_->frame([&](const VkPresentInfoKHR& info) {
            try {
                presentThrough(*generator, info);
                ADD_FAILURE() << "the failure was not reported";
            } catch (const PresentFailure& e) {
                EXPECT_EQ(e.progress, PresentProgress::realFramePresented) << e.what();
                EXPECT_EQ(e.realFrameResult, VK_SUCCESS);
                EXPECT_NE(std::string(e.what()).find("queue submit"), std::string::npos);
            }
            return VK_SUCCESS;
        });
        static_cast<DeviceDispatch&>(game_->game()) = original;
        ASSERT_GE(presents.calls, before + 1);
        ASSERT_EQ(presents.lastWaits.size(), 1u);
        EXPECT_NE(presents.lastWaits[0], game_->lastRenderSemaphore());
        EXPECT_EQ(generator->stats().realFrames, 3u);
        game_->idle();
        generator.reset();
        const auto messages = game_->destroyAndCollect();
        EXPECT_TRUE(messages.empty()) << joined(messages);
    }
}

// The generated frames of a present stop early: an acquire that times out
// skips the rest at once; a generated present that finds the swapchain out
// of date skips the rest and becomes the game's answer. The real frame is
// shown either way.
TEST_F(FgSwapchainTest, GeneratedFramesStopEarlyAndTheRealFrameIsStillShown) {
    Presents presents;
    watchPresents(presents);
    auto generator = build(3);
    ASSERT_EQ(frame(*generator), VK_SUCCESS);

    const auto realAcquire = game_->game().vkAcquireNextImageKHR;
    game_->game().vkAcquireNextImageKHR = noImageInTime;
    g_acquires = 0;
    int before = presents.calls;
    EXPECT_EQ(frame(*generator), VK_SUCCESS);
    EXPECT_EQ(g_acquires, 1);
    EXPECT_EQ(presents.calls, before + 1);
    EXPECT_EQ(generator->stats().generatedShown, 0u);
    game_->game().vkAcquireNextImageKHR = realAcquire;

    before = presents.calls;
    outOfDate_ = 1;  // the first generated present; the real one succeeds
    EXPECT_EQ(frame(*generator), VK_ERROR_OUT_OF_DATE_KHR);
    EXPECT_EQ(presents.calls, before + 2);  // one generated frame, then the real one
    EXPECT_EQ(generator->stats().generatedShown, 0u);
    EXPECT_EQ(generator->stats().realFrames, 3u);
    ASSERT_EQ(frame(*generator), VK_SUCCESS);
    EXPECT_EQ(generator->stats().generatedShown, 3u);

    game_->idle();
    generator.reset();
    const auto messages = game_->destroyAndCollect();
    EXPECT_TRUE(messages.empty()) << joined(messages);
}

// A swapchain rebuilt, or a generator dropped after a failure, goes while the
// game's queue may still run its last frame: the generator waits for what it
// submitted itself, presents included, and never for the whole queue.
TEST_F(FgSwapchainTest, DestroyedWhileTheQueueIsStillBusyItFreesNothingInUse) {
    struct Case {
        const char* name;
        int failingSubmit;  // in the last frame; 0: none
    };
    for (const Case c : {Case{"after a frame", 0}, Case{"after a failed frame", 2}}) {
        SCOPED_TRACE(c.name);
        game_ = std::make_unique<TestGame>();
        ASSERT_TRUE(game_->validationWatches());
        Presents presents;
        watchPresents(presents);
        auto generator = build(1);
        for (int n = 0; n < 3; ++n)
            ASSERT_EQ(frame(*generator), VK_SUCCESS);
        const GameDevice original = game_->game();
        if (c.failingSubmit)
            FaultySubmit::install(game_->game().vkQueueSubmit, c.failingSubmit,
                                  VK_ERROR_OUT_OF_DEVICE_MEMORY);
        game_->frame([&](const VkPresentInfoKHR& info) {
            try {
                return presentThrough(*generator, info);
            } catch (const PresentFailure& e) {
                EXPECT_EQ(e.progress, PresentProgress::realFramePresented) << e.what();
                return e.realFrameResult;
            }
        });
        static_cast<DeviceDispatch&>(game_->game()) = original;
        generator.reset();
        const auto early = game_->messages();
        EXPECT_TRUE(early.empty()) << joined(early);
        const auto messages = game_->destroyAndCollect();
        EXPECT_TRUE(messages.empty()) << joined(messages);
    }
}

// Every image the generator shows, as the bar's horizontal centre: the
// brightness-weighted mean column of the middle row.
struct ShownBars {
    static inline TestGame* game = nullptr;
    static inline PFN_vkQueuePresentKHR real = nullptr;
    static inline std::vector<double> centres;
    static VkResult VKAPI_CALL present(VkQueue queue, const VkPresentInfoKHR* info) {
        std::vector<std::uint8_t> pixels;
        const VkResult result = game->presentAndRead(queue, *info, real, pixels);
        const std::uint32_t width = game->extent().width;
        const std::size_t row = std::size_t{game->extent().height / 2} * width * 4;
        double weight = 0.0, sum = 0.0;
        for (std::uint32_t x = 0; x < width; ++x) {
            const double value = pixels[row + 4 * x + 1];  // green
            weight += value;
            sum += value * x;
        }
        centres.push_back(weight > 0 ? sum / weight : -1.0);
        return result;
    }
};

// A bar moving a fixed step each real frame: every generated frame shows it
// between where the real frames before and after it have it, and in order.
TEST_F(FgSwapchainTest, GeneratedFramesShowTheBarBetweenTheRealOnes) {
    constexpr std::int32_t kStep = 12;
    constexpr std::uint32_t kGenerated = 1;
    ShownBars::game = game_.get();
    ShownBars::real = game_->loaderPresent();
    ShownBars::centres.clear();
    auto generator = build(kGenerated);
    constexpr int kFrames = 6;
    for (int n = 0; n < kFrames; ++n)
        ASSERT_EQ(game_->barFrame(8 + kStep * n,
                                  [&](const VkPresentInfoKHR& info) {
                                      return generator->present(game_->queue(), 0, &info,
                                                                ShownBars::present);
                                  }),
                  VK_SUCCESS);
    const auto& shown = ShownBars::centres;
    // The first real frame alone, then a generated and a real one per frame.
    ASSERT_EQ(shown.size(), 1 + (kFrames - 1) * (1 + kGenerated));
    const double half = TestGame::barWidth / 2.0;
    std::string sequence;
    for (double c : shown)
        sequence += std::to_string(c) + " ";
    for (int n = 0; n < kFrames; ++n) {
        const double real = shown[n == 0 ? 0 : 2 * n];
        EXPECT_NEAR(real, 8 + kStep * n + half - 0.5, 0.5) << sequence;
    }
    for (int n = 1; n < kFrames; ++n) {
        const double before = shown[n == 1 ? 0 : 2 * n - 2];
        const double generated = shown[2 * n - 1];
        const double after = shown[2 * n];
        // Strictly inside, not a copy of either real frame.
        EXPECT_GT(generated, before + kStep / 4.0) << sequence;
        EXPECT_LT(generated, after - kStep / 4.0) << sequence;
    }
    game_->idle();
    generator.reset();
    const auto messages = game_->destroyAndCollect();
    EXPECT_TRUE(messages.empty()) << joined(messages);
}

// A game clock that moves one game interval per present.
struct SteppingClock {
    static constexpr double interval = 0.1;
    static inline double now = 0.0;
    static double read() { return now += interval; }
};

// Adaptive pacing decides when between two real frames each generated frame
// is due; the engine must interpolate for that time, not halfway. With the
// game's presents 100 ms apart and no refresh reported (60 Hz), the
// schedule puts the generated frame early, where the bar has moved only a
// little of its step.
TEST_F(FgSwapchainTest, AdaptivePacingHasTheEngineInterpolateAtTheScheduledTime) {
    constexpr std::int32_t kStep = 16;
    constexpr std::uint32_t kGenerated = 1;
    PacerConfig pacing;
    pacing.adaptive = true;
    ShownBars::game = game_.get();
    ShownBars::real = game_->loaderPresent();
    ShownBars::centres.clear();
    SteppingClock::now = 0.0;
    auto generator = build(kGenerated, pacing);
    generator->useClock(SteppingClock::read);
    // The pacer's own answer for the same presents: the times to expect.
    FramePacer expected(pacing, kGenerated);
    std::vector<PresentSchedule> schedules;
    constexpr int kFrames = 6;
    for (int n = 0; n < kFrames; ++n) {
        expected.addGamePresent(SteppingClock::interval * (n + 1));
        schedules.push_back(expected.schedule(-1));
        ASSERT_EQ(game_->barFrame(8 + kStep * n,
                                  [&](const VkPresentInfoKHR& info) {
                                      return generator->present(game_->queue(), 0, &info,
                                                                ShownBars::present);
                                  }),
                  VK_SUCCESS);
    }
    const auto& shown = ShownBars::centres;
    ASSERT_EQ(shown.size(), 1 + (kFrames - 1) * (1 + kGenerated));
    std::string sequence;
    for (double c : shown)
        sequence += std::to_string(c) + " ";
    for (int n = 1; n < kFrames; ++n) {
        ASSERT_EQ(schedules[n].count, kGenerated);
        const double t = schedules[n].t[0];
        ASSERT_LT(t, 0.25) << "the schedule no longer tells apart from halfway";
        const double before = shown[n == 1 ? 0 : 2 * n - 2];
        const double after = shown[2 * n];
        const double generated = shown[2 * n - 1];
        const double due = before + t * (after - before);
        const double halfway = (before + after) / 2;
        EXPECT_NEAR(generated, due, kStep / 8.0) << "frame " << n << ": " << sequence;
        EXPECT_LT(std::abs(generated - due), std::abs(generated - halfway))
            << "frame " << n << ": " << sequence;
    }
    game_->idle();
    generator.reset();
    const auto messages = game_->destroyAndCollect();
    EXPECT_TRUE(messages.empty()) << joined(messages);
}

}  // namespace
}  // namespace kestrelune::layer::test
