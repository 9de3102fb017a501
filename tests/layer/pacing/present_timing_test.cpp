// Present-timing feedback of one swapchain against the fake next layer: how
// it is set up, how the reports are drained into the pacer, and how presents
// ask for them.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "layer/dispatch_table.h"
#include "layer/game_device.h"
#include "layer/pacing/frame_pacer.h"
#include "layer/pacing/present_timing.h"
#include "tests/support/fake_next_layer.h"

namespace kestrelune::layer {
namespace {

// Drives PresentTiming against the fake next layer to pin down when present-timing feedback
// switches on, how poll() drains past-timing reports into a FramePacer, and how presentAt() puts a
// timing request in front of the game's own chain. The fixture builds a GameDevice whose functions
// come from the fake, so every call the object makes is logged and its result can be forced case
// by case. Construction itself issues the queue-size and properties calls, so each test sets the
// fake's state before building its PresentTiming. Reports made by reports() go into
// fake.pastTimings, and whatever poll() does not read stays there.
constexpr std::uint32_t kFirstPixelOut = VK_PRESENT_STAGE_IMAGE_FIRST_PIXEL_OUT_BIT_EXT;
// One refresh in nanoseconds; the setup test expects the pacer's reportedRefresh to be this times
// 1e-9, about 0.006944 s.
constexpr std::uint64_t kRefreshNs = 6944444;  // 144 Hz

// Adaptive pacing with present timing on, asking for the first-pixel-out stage; tests switch
// single fields off from this starting point.
PacerConfig timedConfig() {
    PacerConfig c;
    c.adaptive = true;
    c.presentTiming = true;
    c.presentStage = kFirstPixelOut;
    return c;
}

// The game's device as the layer would hold it, its functions the fake's.
class PresentTimingTest : public ::testing::Test {
protected:
    PresentTimingTest() {
        // A fresh object from the fake serves as the game's device handle for every lookup and
        // call below.
        game.device = reinterpret_cast<VkDevice>(fake.newObject(nullptr));
        // The device offers present timing here; the setup test turns this off on a copy per case.
        game.presentTiming = true;
        DeviceDispatch next;
        // The next layer's functions are looked up through the fake's getDeviceProcAddr at API 1.3
        // and handed to the game device, so PresentTiming's calls land in the fake.
        fillDeviceDispatch(next, fake.getDeviceProcAddr(), game.device, VK_API_VERSION_1_3);
        takeDeviceFunctions(game, next);
        // presentAt takes the present function as an argument; tests pass the fake's so each
        // present is recorded in fake.presents.
        present = next.vkQueuePresentKHR;
        queue = reinterpret_cast<VkQueue>(fake.newObject(nullptr));
        // The fake answers the properties query with this duration; when that query fails, the
        // pacer gets no refresh at all.
        fake.refreshDuration = kRefreshNs;
    }

    // Keeps only call names containing "Timing", so setup assertions ignore every other call the
    // object makes.
    std::vector<std::string> timingCalls() const {
        std::vector<std::string> seen;
        for (const std::string& call : fake.calls())
            if (call.find("Timing") != std::string::npos) seen.push_back(call);
        return seen;
    }

    test::FakeNextLayer fake;
    GameDevice game;
    // Shared by tests that read display intervals; the table-driven tests build their own pacer
    // per case so earlier cases leave nothing in it.
    FramePacer pacer{timedConfig(), 3};
    // Same handle value request() presents to, so the PresentTiming object and each present name
    // one swapchain.
    VkSwapchainKHR swapchain = reinterpret_cast<VkSwapchainKHR>(std::uintptr_t{0x5c});
    VkQueue queue = VK_NULL_HANDLE;
    PFN_vkQueuePresentKHR present = nullptr;
};

// One report per present, `period` apart on the display, with the other
// stages' times around it as a driver gives them.
std::deque<test::FakePastTiming> reports(int n, std::uint64_t period = kRefreshNs) {
    // Report i is shown at 1 s plus i periods; at 144 Hz, i = 2 gives 1'013'888'888 ns.
    // Queue-operations-end sits 3 ms before it and first-pixel-visible 0.5 ms after, so only the
    // configured stage lines up with the period.
    std::deque<test::FakePastTiming> list;
    for (int i = 0; i < n; ++i) {
        std::uint64_t shown = 1'000'000'000 + static_cast<std::uint64_t>(i) * period;
        list.push_back({{{VK_PRESENT_STAGE_QUEUE_OPERATIONS_END_BIT_EXT, shown - 3'000'000},
                         {kFirstPixelOut, shown},
                         {VK_PRESENT_STAGE_IMAGE_FIRST_PIXEL_VISIBLE_BIT_EXT, shown + 500'000}}});
    }
    return list;
}

// A one-swapchain present of image 0 with chain as pNext; index and target are static so the
// pointers stay valid after return.
VkPresentInfoKHR request(const void* chain = nullptr) {
    static const std::uint32_t index = 0;
    static const VkSwapchainKHR target = reinterpret_cast<VkSwapchainKHR>(std::uintptr_t{0x5c});
    VkPresentInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    info.pNext = chain;
    info.swapchainCount = 1;
    info.pSwapchains = &target;
    info.pImageIndices = &index;
    return info;
}

TEST_F(PresentTimingTest, SetUpFollowsTheConfigurationTheDeviceAndTheDriver) {
    struct Case {
        const char* name;
        bool configTiming;
        bool deviceTiming;
        VkResult queueSizeResult;
        VkResult propertiesResult;
        bool enabled;
        double reportedRefresh;
        std::vector<std::string> calls;
    };
    // The two setup calls, in the order they must appear.
    const std::string setSize = "vkSetSwapchainPresentTimingQueueSizeEXT";
    const std::string properties = "vkGetSwapchainTimingPropertiesEXT";
    // A refused queue size stops setup before the properties query and leaves timing off, while a
    // failed properties query still leaves it on, only without a refresh.
    const Case cases[] = {
        {"all offered",
         true,
         true,
         VK_SUCCESS,
         VK_SUCCESS,
         true,
         kRefreshNs * 1e-9,
         {setSize, properties}},
        {"the surface offers none", false, true, VK_SUCCESS, VK_SUCCESS, false, 0.0, {}},
        {"the device offers none", true, false, VK_SUCCESS, VK_SUCCESS, false, 0.0, {}},
        {"the swapchain refuses a timing queue",
         true,
         true,
         VK_ERROR_OUT_OF_HOST_MEMORY,
         VK_SUCCESS,
         false,
         0.0,
         {setSize}},
        {"no refresh duration reported",
         true,
         true,
         VK_SUCCESS,
         VK_ERROR_SURFACE_LOST_KHR,
         true,
         0.0,
         {setSize, properties}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty log and a zeroed queue size, so the expected calls and
        // the size check see this construction alone.
        fake.clearCalls();
        fake.timingQueueSizeResult = c.queueSizeResult;
        fake.timingPropertiesResult = c.propertiesResult;
        fake.timingQueueSize = 0;
        // A copy, so turning deviceTiming off here does not reach later cases or the fixture.
        GameDevice device = game;
        device.presentTiming = c.deviceTiming;
        PacerConfig config = timedConfig();
        config.presentTiming = c.configTiming;
        // A fresh pacer per case, so a refresh reported in one case is not seen by the next.
        FramePacer paced(config, 3);

        PresentTiming timing(device, swapchain, paced, config);

        EXPECT_EQ(timing.enabled, c.enabled);
        // The configured stage is kept even when timing is off.
        EXPECT_EQ(timing.stage, kFirstPixelOut);
        EXPECT_EQ(timing.presentsIssued, 0u);
        EXPECT_EQ(timing.timingsReceived, 0u);
        // presentsWaiting() answers -1 for a disabled object and 0 for an enabled one that has
        // issued nothing.
        EXPECT_EQ(timing.presentsWaiting(), c.enabled ? 0 : -1);
        EXPECT_NEAR(paced.reportedRefresh, c.reportedRefresh, 1e-12);
        EXPECT_EQ(timingCalls(), c.calls);
        // When the size call went through, it asked for 64 entries, the same bound
        // presentsWaiting() is held to.
        if (c.queueSizeResult == VK_SUCCESS && !c.calls.empty()) {
            EXPECT_EQ(fake.timingQueueSize, 64u);
        }
    }
}

TEST_F(PresentTimingTest, PollDrainsInBatchesOfSixteen) {
    struct Case {
        const char* name;
        int pending;
        std::deque<VkResult> results;  // forced results of the first queries
        int queries;
        std::uint64_t received;
    };
    // Reports are read 16 at a time: a short batch ends the poll, a full batch or VK_INCOMPLETE
    // asks again, a negative result drops that query's batch and stops, and eight queries is the
    // cap. With 40 pending that is 16, 16, then 8 in three queries; with 200 it stops after 8 × 16
    // = 128.
    const Case cases[] = {
        {"nothing pending", 0, {}, 1, 0},
        {"a partial batch ends the poll", 5, {}, 1, 5},
        {"a full batch asks again", 16, {}, 2, 16},
        {"incomplete, full, full, then the rest", 40, {}, 3, 40},
        {"incomplete with a partial batch asks again", 5, {VK_INCOMPLETE}, 2, 5},
        {"a negative result ends the poll at once", 5, {VK_ERROR_OUT_OF_DATE_KHR}, 1, 0},
        {"a negative result after a batch keeps that batch",
         20,
         {VK_INCOMPLETE, VK_ERROR_DEVICE_LOST},
         2,
         16},
        {"one poll reads eight batches at most", 200, {}, 8, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Per-case reset of the pending reports, the forced results for the first queries and the
        // query counter.
        fake.pastTimings = reports(c.pending);
        fake.pastTimingResults = c.results;
        fake.pastTimingQueries = 0;
        FramePacer paced(timedConfig(), 3);
        PresentTiming timing(game, swapchain, paced, timedConfig());

        timing.poll();

        EXPECT_EQ(fake.pastTimingQueries, c.queries);
        EXPECT_EQ(timing.timingsReceived, c.received);
        // Whatever poll did not read stays with the fake for a later poll, e.g. 200 − 128 = 72.
        EXPECT_EQ(fake.pastTimings.size(), static_cast<std::size_t>(c.pending) - c.received);
    }
}

TEST_F(PresentTimingTest, OnlyTheConfiguredStagesNonZeroTimesReachThePacer) {
    fake.pastTimings = reports(10);
    // A report whose configured stage has no time yet, and one with more
    // stages than a record has room for: the fifth entry is never read.
    fake.pastTimings.insert(fake.pastTimings.begin() + 5, {{{kFirstPixelOut, 0}}});
    fake.pastTimings.push_back({{{1, 1}, {2, 2}, {8, 3}, {1, 4}, {kFirstPixelOut, 9'000'000'000}}});
    PresentTiming timing(game, swapchain, pacer, timedConfig());

    timing.poll();

    // All 12 count as received, the zero-time and the five-entry report included.
    EXPECT_EQ(timing.timingsReceived, 12u);
    // Ten usable reports give nine gaps between neighbours; neither extra report adds one.
    ASSERT_EQ(pacer.displayIntervals.size(), 9u);
    for (double interval : pacer.displayIntervals)
        EXPECT_NEAR(interval, kRefreshNs * 1e-9, 1e-9);
    // The last display time is the tenth usable report, 1 s plus nine refreshes, so neither extra
    // report moved it.
    EXPECT_NEAR(pacer.lastDisplayTime, 1.0 + 9 * kRefreshNs * 1e-9, 1e-9);
    EXPECT_NEAR(pacer.refreshInterval(), kRefreshNs * 1e-9, 1e-9);
}

TEST_F(PresentTimingTest, ADisabledObjectNeverQueries) {
    PacerConfig config = timedConfig();
    config.presentTiming = false;
    PresentTiming timing(game, swapchain, pacer, config);
    // Reports are waiting, yet a disabled object leaves them untouched.
    fake.pastTimings = reports(3);

    timing.poll();

    EXPECT_EQ(fake.pastTimingQueries, 0);
    EXPECT_EQ(timing.timingsReceived, 0u);
}

TEST_F(PresentTimingTest, PresentAtAsksForTheStageAndTheTarget) {
    // A timing request of the game's own, chained in front of its present id; a present already
    // carrying one goes down unchanged.
    VkPresentIdKHR gameId{};
    gameId.sType = VK_STRUCTURE_TYPE_PRESENT_ID_KHR;
    VkPresentTimingInfoEXT gameTiming{};
    gameTiming.sType = VK_STRUCTURE_TYPE_PRESENT_TIMING_INFO_EXT;
    VkPresentTimingsInfoEXT gameTimings{};
    gameTimings.sType = VK_STRUCTURE_TYPE_PRESENT_TIMINGS_INFO_EXT;
    gameTimings.pNext = &gameId;
    gameTimings.swapchainCount = 1;
    gameTimings.pTimingInfos = &gameTiming;

    struct Case {
        const char* name;
        bool enabled;
        double target;
        const void* gameChain;
        VkResult driver;
        bool timed;  // the request went down with our timing request in front
        std::uint32_t flags;
        std::uint64_t targetNs;
        std::uint64_t issued;
    };
    // Targets are seconds: zero or negative asks for no time, a positive one goes down as a
    // relative time in nanoseconds, e.g. 0.0075 s becomes 7'500'000 ns. Success and suboptimal
    // count as issued; an error is handed back uncounted.
    const Case cases[] = {
        {"no target", true, 0.0, nullptr, VK_SUCCESS, true, 0, 0, 1},
        {"a negative target is none", true, -0.004, nullptr, VK_SUCCESS, true, 0, 0, 1},
        {"a relative target", true, 0.0075, nullptr, VK_SUCCESS, true,
         VK_PRESENT_TIMING_INFO_PRESENT_AT_RELATIVE_TIME_BIT_EXT, 7'500'000, 1},
        {"in front of the game's own chain", true, 0.0, &gameId, VK_SUCCESS, true, 0, 0, 1},
        {"suboptimal counts", true, 0.0, nullptr, VK_SUBOPTIMAL_KHR, true, 0, 0, 1},
        {"an error is returned and not counted", true, 0.0, nullptr, VK_ERROR_OUT_OF_DATE_KHR, true,
         0, 0, 0},
        {"disabled: the request as it came", false, 0.0075, &gameId, VK_SUCCESS, false, 0, 0, 0},
        {"an existing timing request is left alone", true, 0.0075, &gameTimings, VK_SUCCESS, false,
         0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PacerConfig config = timedConfig();
        config.presentTiming = c.enabled;
        // A new object per case, so presentsIssued counts only this case's present.
        PresentTiming timing(game, swapchain, pacer, config);
        fake.presents.clear();
        // The fake answers the single present with the case's result.
        fake.presentResults = {c.driver};

        VkResult result = timing.presentAt(queue, present, c.target, request(c.gameChain));

        EXPECT_EQ(result, c.driver);
        EXPECT_EQ(timing.presentsIssued, c.issued);
        ASSERT_EQ(fake.presents.size(), 1u);
        const test::PresentRequest& seen = fake.presents[0];
        // Untimed presents must reach the driver with the game's pNext exactly as it came.
        if (!c.timed) {
            EXPECT_EQ(seen.pNext, c.gameChain);
            continue;
        }
        // Timed presents carry the layer's timings struct first, with the game's chain hung behind
        // it.
        ASSERT_FALSE(seen.chain.empty());
        EXPECT_EQ(seen.chain[0], VK_STRUCTURE_TYPE_PRESENT_TIMINGS_INFO_EXT);
        EXPECT_EQ(seen.timings.pNext, c.gameChain);
        EXPECT_EQ(seen.timings.swapchainCount, 1u);
        EXPECT_EQ(seen.timing.sType, VK_STRUCTURE_TYPE_PRESENT_TIMING_INFO_EXT);
        EXPECT_EQ(seen.timing.flags, c.flags);
        EXPECT_EQ(seen.timing.targetTime, c.targetNs);
        // Time domain 0, and both the queried stage and the target's stage are the configured one.
        EXPECT_EQ(seen.timing.timeDomainId, 0u);
        EXPECT_EQ(seen.timing.presentStageQueries, kFirstPixelOut);
        EXPECT_EQ(seen.timing.targetTimeDomainPresentStage, kFirstPixelOut);
    }
}

TEST_F(PresentTimingTest, AFullTimingQueueIsDrainedAndTheFrameGoesWithoutARequest) {
    VkPresentIdKHR gameId{};
    gameId.sType = VK_STRUCTURE_TYPE_PRESENT_ID_KHR;
    PresentTiming timing(game, swapchain, pacer, timedConfig());
    fake.pastTimings = reports(20);
    // The first present is refused for a full timing queue; the retry is answered suboptimal.
    fake.presentResults = {VK_ERROR_PRESENT_TIMING_QUEUE_FULL_EXT, VK_SUBOPTIMAL_KHR};

    VkResult result = timing.presentAt(queue, present, 0.0075, request(&gameId));

    // The retry's result is returned, and since it went without a timing request it is not counted
    // as a timed present.
    EXPECT_EQ(result, VK_SUBOPTIMAL_KHR);
    EXPECT_EQ(timing.presentsIssued, 0u);
    // All 20 reports are drained between the two presents, a full batch of 16 and then the last 4,
    // in two queries.
    EXPECT_EQ(timing.timingsReceived, 20u);
    ASSERT_EQ(fake.presents.size(), 2u);
    EXPECT_EQ(fake.presents[0].chain.front(), VK_STRUCTURE_TYPE_PRESENT_TIMINGS_INFO_EXT);
    // The retry carries the game's chain as it came.
    EXPECT_EQ(fake.presents[1].pNext, &gameId);
    EXPECT_EQ(timingCalls(),
              (std::vector<std::string>{
                  "vkSetSwapchainPresentTimingQueueSizeEXT", "vkGetSwapchainTimingPropertiesEXT",
                  "vkGetPastPresentationTimingEXT", "vkGetPastPresentationTimingEXT"}));
}

TEST_F(PresentTimingTest, PresentsWaitingStayWithinTheTimingQueue) {
    struct Case {
        const char* name;
        std::uint64_t issued;
        std::uint64_t received;
        std::int32_t waiting;
    };
    // Issued minus received, held within 0..64: 1000 − 10 = 990 is capped at the timing queue's
    // 64, and 2 − 5 gives 0 rather than a negative count.
    const Case cases[] = {
        {"none", 0, 0, 0},
        {"issued minus received", 10, 7, 3},
        {"a full queue", 64, 0, 64},
        {"reports the driver dropped are not waited for", 1000, 10, 64},
        {"more reports than timed presents", 2, 5, 0},
    };
    // One object for all cases; the counters are written directly, so no present or poll is
    // needed.
    PresentTiming timing(game, swapchain, pacer, timedConfig());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        timing.presentsIssued = c.issued;
        timing.timingsReceived = c.received;
        EXPECT_EQ(timing.presentsWaiting(), c.waiting);
    }
}

}  // namespace
}  // namespace kestrelune::layer
