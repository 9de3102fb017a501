// Present timing, which no driver here offers: the surface's answers, the
// swapchain's timing calls and the past timings come from stand-ins put in
// the device's function table in front of lavapipe's real swapchain.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include "engine/vulkan_error.h"
#include "layer/remote/presenter.h"
#include "tests/layer/remote/presenter_fixture.h"

namespace kestrelune::layer::test {
namespace {

// The swapchain format and colour space every presenter in these tests is made with.
constexpr VkFormat kFormat = VK_FORMAT_B8G8R8A8_UNORM;
constexpr VkColorSpaceKHR kSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;

// What one present carried: timed is set when a timing struct was chained, and info copies its
// first entry.
struct SentPresent {
    bool timed = false;
    VkPresentTimingInfoEXT info{};
};

using Record = std::vector<VkPresentStageTimeEXT>;

// Replacement driver: tests set the answers after install, and the vectors log what the Presenter
// sent, in call order.
struct Driver {
    static inline quorvane::motion::FunctionTable real{};
    // What the surface and swapchain report.
    static inline VkBool32 supported = VK_TRUE;
    static inline VkBool32 relative = VK_TRUE;
    // Bit mask of stages the surface reports it can time; install sets 0x7.
    static inline VkPresentStageFlagsEXT stages = 0x7;
    static inline VkResult queueSizeResult = VK_SUCCESS;
    static inline VkResult propertiesResult = VK_SUCCESS;
    // Refresh duration in nanoseconds; 16666667 ns reads back as 0.016666667 s in refreshSeconds.
    static inline std::uint64_t refreshNs = 16666667;
    // When set, the next timed present is refused as queue full and never reaches the real
    // present.
    static inline bool queueFullNext = false;
    static inline VkResult pastResult = VK_SUCCESS;
    // Each Record holds the stage times of one past present; past hands them out front first.
    static inline std::deque<Record> pending;
    static inline VkResult createResult = VK_SUCCESS;
    // What the Presenter sent.
    static inline std::vector<VkSwapchainCreateFlagsKHR> createFlags;
    static inline std::vector<std::uint32_t> queueSizes;
    static inline std::vector<SentPresent> presents;
    static inline std::vector<std::uint32_t> pastCalls;  // records returned per call

    // Answers the extended capability query through the plain one, then fills every timing
    // capabilities struct found on the pNext chain.
    static VKAPI_ATTR VkResult VKAPI_CALL caps2(VkPhysicalDevice gpu,
                                                const VkPhysicalDeviceSurfaceInfo2KHR* info,
                                                VkSurfaceCapabilities2KHR* caps) {
        real.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(gpu, info->surface,
                                                       &caps->surfaceCapabilities);
        // Walks the whole chain, so the timing struct is found wherever the Presenter placed it.
        for (auto* next = static_cast<VkBaseOutStructure*>(caps->pNext); next; next = next->pNext)
            if (next->sType == VK_STRUCTURE_TYPE_PRESENT_TIMING_SURFACE_CAPABILITIES_EXT) {
                auto* timing = reinterpret_cast<VkPresentTimingSurfaceCapabilitiesEXT*>(next);
                timing->presentTimingSupported = supported;
                timing->presentAtRelativeTimeSupported = relative;
                timing->presentStageQueries = stages;
            }
        return VK_SUCCESS;
    }
    static VKAPI_ATTR VkResult VKAPI_CALL createSwapchain(VkDevice d,
                                                          const VkSwapchainCreateInfoKHR* info,
                                                          const VkAllocationCallbacks* a,
                                                          VkSwapchainKHR* out) {
        // The flags are logged before any failure is returned, so a refused creation is still seen
        // by the tests.
        createFlags.push_back(info->flags);
        if (createResult != VK_SUCCESS) return createResult;
        VkSwapchainCreateInfoKHR plain = *info;
        // Clears bit 0x200 before lavapipe's real creation; tests check that bit in createFlags
        // instead.
        plain.flags &= ~static_cast<VkSwapchainCreateFlagsKHR>(0x200);
        return real.vkCreateSwapchainKHR(d, &plain, a, out);
    }
    // Logs each requested queue size and answers with queueSizeResult.
    static VKAPI_ATTR VkResult VKAPI_CALL queueSize(VkDevice, VkSwapchainKHR, std::uint32_t size) {
        queueSizes.push_back(size);
        return queueSizeResult;
    }
    static VKAPI_ATTR VkResult VKAPI_CALL properties(VkDevice, VkSwapchainKHR,
                                                     VkSwapchainTimingPropertiesEXT* out,
                                                     std::uint64_t* counter) {
        EXPECT_EQ(out->sType, static_cast<VkStructureType>(1000208001));
        out->refreshDuration = refreshNs;
        *counter = 1;
        // The refresh is written even when the call fails, so a test can tell whether the
        // Presenter uses it only on success.
        return propertiesResult;
    }
    static VKAPI_ATTR VkResult VKAPI_CALL present(VkQueue queue, const VkPresentInfoKHR* info) {
        SentPresent sent;
        // The first pNext entry is taken as the timing struct, and its sType is checked.
        const auto* chain = static_cast<const VkPresentTimingsInfoEXT*>(info->pNext);
        if (chain) {
            EXPECT_EQ(chain->sType, static_cast<VkStructureType>(1000208003));
            EXPECT_EQ(chain->swapchainCount, 1u);
            sent.timed = true;
            sent.info = chain->pTimingInfos[0];
        }
        presents.push_back(sent);
        // std::exchange clears the flag, so only one timed present is refused.
        if (chain && std::exchange(queueFullNext, false))
            return VK_ERROR_PRESENT_TIMING_QUEUE_FULL_EXT;
        VkPresentInfoKHR plain = *info;
        // The timing chain is dropped before lavapipe's real present.
        plain.pNext = nullptr;
        return real.vkQueuePresentKHR(queue, &plain);
    }
    static VKAPI_ATTR VkResult VKAPI_CALL past(VkDevice,
                                               const VkPastPresentationTimingInfoEXT* info,
                                               VkPastPresentationTimingPropertiesEXT* out) {
        EXPECT_EQ(info->sType, static_cast<VkStructureType>(1000208005));
        EXPECT_EQ(out->sType, static_cast<VkStructureType>(1000208006));
        // A negative VkResult is an error: no record is written, and the call is logged as
        // returning none.
        if (pastResult < 0) {
            pastCalls.push_back(0);
            return pastResult;
        }
        // Hands out no more records than the Presenter made room for; with 40 pending and room for
        // 16, three calls return 16, 16 and 8.
        const std::uint32_t n =
            std::min<std::uint32_t>(out->presentationTimingCount, std::uint32_t(pending.size()));
        for (std::uint32_t i = 0; i < n; ++i) {
            VkPastPresentationTimingEXT& r = out->pPresentationTimings[i];
            EXPECT_EQ(r.sType, static_cast<VkStructureType>(1000208007));
            const Record& stagesOf = pending.front();
            // Clipped to both the room the Presenter gave and the record's own length.
            r.presentStageCount =
                std::min<std::uint32_t>(r.presentStageCount, std::uint32_t(stagesOf.size()));
            std::copy_n(stagesOf.begin(), r.presentStageCount, r.pPresentStages);
            pending.pop_front();
        }
        out->presentationTimingCount = n;
        pastCalls.push_back(n);
        // VK_SUCCESS or VK_INCOMPLETE is returned along with the records.
        return pastResult;
    }

    // Resets every answer and log, since inline statics outlive each test, then turns device
    // present timing on and routes the device's entries to the replacements.
    static void install(quorvane::motion::Device& device, const TableGuard& guard) {
        real = guard.real();
        supported = VK_TRUE;
        relative = VK_TRUE;
        stages = 0x7;
        queueSizeResult = VK_SUCCESS;
        propertiesResult = VK_SUCCESS;
        refreshNs = 16666667;
        queueFullNext = false;
        pastResult = VK_SUCCESS;
        pending.clear();
        createResult = VK_SUCCESS;
        createFlags.clear();
        queueSizes.clear();
        presents.clear();
        pastCalls.clear();
        device.presentTiming = true;
        device.vkGetPhysicalDeviceSurfaceCapabilities2KHR = caps2;
        device.vkCreateSwapchainKHR = createSwapchain;
        device.vkSetSwapchainPresentTimingQueueSizeEXT = queueSize;
        device.vkGetSwapchainTimingPropertiesEXT = properties;
        device.vkQueuePresentKHR = present;
        device.vkGetPastPresentationTimingEXT = past;
    }
};

class TimingTest : public PresenterTest {
protected:
    // When the base fixture skips the test, no guard is made and nothing is installed.
    void SetUp() override {
        PresenterTest::SetUp();
        if (IsSkipped()) return;
        guard_.emplace(device());
        Driver::install(device(), *guard_);
    }
    void TearDown() override { guard_.reset(); }
    // Every presenter here asks for 64x48 with FIFO.
    std::unique_ptr<Presenter> make(const TestWindow& window) {
        return std::make_unique<Presenter>(device(), window.native(), kFormat, kSpace,
                                           VK_PRESENT_MODE_FIFO_KHR, VkExtent2D{64, 48});
    }
    // Optional, so the guard is made only once the device exists and is left empty on a skipped
    // test.
    std::optional<TableGuard> guard_;
};

// Inputs for the device, surface support, stage mask and relative support, followed by the
// expected decision: timing on, chosen stage and relative targets.
struct ProbeCase {
    const char* name;
    bool deviceTiming;
    VkBool32 supported;
    VkPresentStageFlagsEXT stages;
    VkBool32 relative;
    bool timing;
    std::uint32_t stage;
    bool relativeTargets;
};

void PrintTo(const ProbeCase& c, std::ostream* out) {
    *out << c.name;
}

class TimingProbe : public TimingTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(TimingProbe, DecidesTimingForEachSwapchain) {
    const ProbeCase& c = GetParam();
    // Set before make, since the decision is taken when the swapchain is created.
    device().presentTiming = c.deviceTiming;
    Driver::supported = c.supported;
    Driver::stages = c.stages;
    Driver::relative = c.relative;
    TestWindow window(64, 48);
    auto presenter = make(window);
    EXPECT_EQ(presenter->presentTiming, c.timing);
    if (c.timing) {
        EXPECT_EQ(presenter->timingStage, c.stage);
        EXPECT_EQ(presenter->relativeTargets, c.relativeTargets);
    }
    ASSERT_EQ(Driver::createFlags.size(), 1u);
    // Bit 0x200 is sent at creation exactly when timing is used.
    EXPECT_EQ(Driver::createFlags[0], c.timing ? 0x200u : 0u);
    // A queue size of 64 is requested only with timing.
    EXPECT_EQ(Driver::queueSizes,
              c.timing ? std::vector<std::uint32_t>{64} : std::vector<std::uint32_t>{});
    // 16666667 ns gives 0.016666667 s; the refresh stays 0 without timing.
    EXPECT_DOUBLE_EQ(presenter->refreshSeconds, c.timing ? 0.016666667 : 0.0);
}

// Expected stages: 0xF gives 4, 0x3 gives 2, 0x9 gives 1; 0x8 alone turns timing off, as does a
// surface or device without it. relativeTargets follows the surface's answer.
INSTANTIATE_TEST_SUITE_P(
    Surfaces, TimingProbe,
    ::testing::Values(ProbeCase{"FirstPixelOut", true, VK_TRUE, 0xF, VK_TRUE, true, 4, true},
                      ProbeCase{"RequestDequeued", true, VK_TRUE, 0x3, VK_FALSE, true, 2, false},
                      ProbeCase{"QueueOperationsEnd", true, VK_TRUE, 0x9, VK_TRUE, true, 1, true},
                      ProbeCase{"OnlyFirstPixelVisible", true, VK_TRUE, 0x8, VK_TRUE, false, 0,
                                false},
                      ProbeCase{"SurfaceWithout", true, VK_FALSE, 0x7, VK_TRUE, false, 0, false},
                      ProbeCase{"DeviceWithout", false, VK_TRUE, 0x7, VK_TRUE, false, 0, false}),
    [](const ::testing::TestParamInfo<ProbeCase>& param) { return param.param.name; });

TEST_F(TimingTest, ARefusedQueueSizeTurnsTimingOffAndPresentsGoOutPlain) {
    Driver::queueSizeResult = VK_ERROR_OUT_OF_HOST_MEMORY;
    TestWindow window(64, 48);
    auto presenter = make(window);
    // The creation already asked for timing; only the refused queue size turns it off.
    EXPECT_EQ(Driver::createFlags, std::vector<VkSwapchainCreateFlagsKHR>{0x200});
    EXPECT_FALSE(presenter->presentTiming);
    EXPECT_FALSE(presenter->relativeTargets);
    EXPECT_EQ(presenter->refreshSeconds, 0.0);
    EngineImage image(device(), 64, 48, quadrants(64, 48));
    // The 0.01 target is ignored and the present goes out untimed.
    EXPECT_TRUE(presenter->presentFrame(image.image, VK_NULL_HANDLE, 0, VK_NULL_HANDLE, 0, 0.01));
    ASSERT_EQ(Driver::presents.size(), 1u);
    EXPECT_FALSE(Driver::presents[0].timed);
    // presentsIssued counts timed presents only.
    EXPECT_EQ(presenter->presentsIssued, 0u);
}

TEST_F(TimingTest, AFailedPropertiesQueryLeavesTheRefreshAsItWas) {
    TestWindow window(64, 48);
    auto presenter = make(window);
    EXPECT_DOUBLE_EQ(presenter->refreshSeconds, 0.016666667);
    Driver::propertiesResult = VK_ERROR_OUT_OF_HOST_MEMORY;
    // A new refresh that must not be taken, since the properties query fails.
    Driver::refreshNs = 8333333;
    presenter->createSwapchain();
    // Timing stays on even though the properties query failed.
    EXPECT_TRUE(presenter->presentTiming);
    EXPECT_DOUBLE_EQ(presenter->refreshSeconds, 0.016666667);
}

TEST_F(TimingTest, AFailedRecreationKeepsTheOldSwapchainWithItsOwnTimingState) {
    TestWindow window(64, 48);
    auto presenter = make(window);
    const VkSwapchainKHR kept = presenter->swapchain;
    ASSERT_TRUE(presenter->presentTiming);
    // The surface no longer offers timing, but the new swapchain never comes.
    Driver::supported = VK_FALSE;
    Driver::createResult = VK_ERROR_OUT_OF_HOST_MEMORY;
    // The probe ran against a surface without timing, but its result must not replace the old
    // swapchain's state when creation fails.
    EXPECT_THROW(presenter->createSwapchain(), quorvane::motion::VulkanError);
    EXPECT_EQ(presenter->swapchain, kept);
    EXPECT_TRUE(presenter->presentTiming) << "the old swapchain was made with timing";
    EXPECT_EQ(presenter->timingStage, 4u);
    EXPECT_TRUE(presenter->relativeTargets);
}

TEST_F(TimingTest, PresentsCarryTheStageAndARelativeTargetOnlyWhenAsked) {
    TestWindow window(64, 48);
    auto presenter = make(window);
    ASSERT_EQ(presenter->timingStage, 4u);
    EngineImage image(device(), 64, 48, quadrants(64, 48));
    // A 0.0 target means none; 0.008 s is sent as a relative target.
    for (double target : {0.0, 0.008})
        EXPECT_TRUE(
            presenter->presentFrame(image.image, VK_NULL_HANDLE, 0, VK_NULL_HANDLE, 0, target));
    ASSERT_EQ(Driver::presents.size(), 2u);
    for (const SentPresent& sent : Driver::presents) {
        EXPECT_TRUE(sent.timed);
        EXPECT_EQ(sent.info.presentStageQueries, 4u);
        EXPECT_EQ(sent.info.targetTimeDomainPresentStage, 4u);
        EXPECT_EQ(sent.info.timeDomainId, 0u);
    }
    EXPECT_EQ(Driver::presents[0].info.flags, 0u);
    EXPECT_EQ(Driver::presents[0].info.targetTime, 0u);
    EXPECT_EQ(Driver::presents[1].info.flags,
              VkPresentTimingInfoFlagsEXT{VK_PRESENT_TIMING_INFO_PRESENT_AT_RELATIVE_TIME_BIT_EXT});
    // 0.008 s becomes 8000000 ns.
    EXPECT_EQ(Driver::presents[1].info.targetTime, 8000000u);
    EXPECT_EQ(presenter->presentsIssued, 2u);

    // A full timing queue: the frame goes out again at once without timing,
    // and that present is not counted.
    Driver::queueFullNext = true;
    EXPECT_TRUE(presenter->presentFrame(image.image, VK_NULL_HANDLE, 0, VK_NULL_HANDLE, 0, 0.008));
    // The refused timed present and its plain retry are both logged.
    ASSERT_EQ(Driver::presents.size(), 4u);
    EXPECT_TRUE(Driver::presents[2].timed);
    EXPECT_FALSE(Driver::presents[3].timed);
    EXPECT_EQ(presenter->presentsIssued, 2u);

    // A new swapchain starts both counters again.
    presenter->timingsReceived = 1;
    presenter->createSwapchain();
    EXPECT_EQ(presenter->presentsIssued, 0u);
    EXPECT_EQ(presenter->timingsReceived, 0u);
}

TEST_F(TimingTest, PollDrainsBatchesOfSixteenAndReportsTheChosenStage) {
    TestWindow window(64, 48);
    auto presenter = make(window);
    ASSERT_EQ(presenter->timingStage, 4u);
    // Record i has stage 0x1 at i*1000 ns and stage 0x4 at i seconds in nanoseconds, so the chosen
    // stage 4 reports i seconds.
    for (std::uint64_t i = 1; i <= 40; ++i)
        Driver::pending.push_back({{0x1, i * 1000}, {0x4, i * 1000000000ull}});
    // A record whose chosen stage has no time yet is counted but not reported.
    Driver::pending[5] = {{0x4, 0}};
    std::vector<double> times;
    presenter->pollTimings([&](double t) { times.push_back(t); });
    // Batches of 16: 40 records drain as 16, 16, then 8, where the short batch ends the poll.
    EXPECT_EQ(Driver::pastCalls, (std::vector<std::uint32_t>{16, 16, 8}));
    EXPECT_EQ(presenter->timingsReceived, 40u);
    ASSERT_EQ(times.size(), 39u);
    EXPECT_DOUBLE_EQ(times.front(), 1.0);
    // Record 5 (i=6) is not reported, so times[5] comes from i=7.
    EXPECT_DOUBLE_EQ(times[5], 7.0);
    EXPECT_DOUBLE_EQ(times.back(), 40.0);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
}

TEST_F(TimingTest, PollStopsAtAFailureOrAnEmptyIncompleteBatch) {
    // The past timing result, the records waiting, the expected per-call counts, and
    // timingsReceived afterwards.
    struct Case {
        VkResult result;
        std::size_t pendingRecords;
        std::vector<std::uint32_t> calls;
        std::uint64_t counted;
    };
    TestWindow window(64, 48);
    auto presenter = make(window);
    // An error gives one empty call and nothing counted; a full batch of 16 is followed by a call
    // returning 0; a short batch with success ends the poll; VK_INCOMPLETE goes on until an empty
    // batch.
    for (const Case& c : std::vector<Case>{
             {VK_ERROR_OUT_OF_DATE_KHR, 3, {0}, 0},
             {VK_SUCCESS, 16, {16, 0}, 16},
             {VK_SUCCESS, 3, {3}, 3},
             {VK_INCOMPLETE, 3, {3, 0}, 3},
         }) {
        Driver::pastResult = c.result;
        // Each record has stage 0x4 at 5 ns, so every record is counted and reported.
        Driver::pending.assign(c.pendingRecords, Record{{0x4, 5}});
        Driver::pastCalls.clear();
        // Cleared each round, so the count reflects only this case.
        presenter->timingsReceived = 0;
        int reported = 0;
        presenter->pollTimings([&](double) { ++reported; });
        EXPECT_EQ(Driver::pastCalls, c.calls) << c.result << " " << c.pendingRecords;
        EXPECT_EQ(presenter->timingsReceived, c.counted) << c.result;
        EXPECT_EQ(reported, static_cast<int>(c.counted)) << c.result;
    }
}

}  // namespace
}  // namespace kestrelune::layer::test
