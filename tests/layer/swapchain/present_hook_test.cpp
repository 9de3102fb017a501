// The present hook through the layer's vkQueuePresentKHR, with the fake next
// layer below and scripted generators, upscalers and remote swapchains in
// the device record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <thread>

#include "common/hook_files.h"
#include "layer/device_entry.h"
#include "layer/queue.h"
#include "layer/registries.h"
#include "layer/settings.h"
#include "layer/swapchain/present_hook.h"
#include "layer/swapchain/swapchain_entry.h"
#include "tests/support/fake_next_layer.h"
#include "tests/support/layer_test_util.h"
#include "tests/support/run_process.h"
#include "tests/support/swapchain_doubles.h"

namespace kestrelune::layer {
namespace {

using test::FakeNextLayer;
using test::GeneratorDouble;
using test::RemoteDouble;
using test::UpscalerDouble;

// Nanoseconds on the fake present clock.
constexpr std::int64_t kSecond = 1'000'000'000;
constexpr VkResult kOutOfDate = VK_ERROR_OUT_OF_DATE_KHR;

// Atomic, so any thread that reads the clock sees a well-defined value.
std::atomic<std::int64_t> fakeNow{0};
// Installed with setPresentClock in SetUp, so window timing moves only when a test moves fakeNow.
std::int64_t fakeClock() {
    return fakeNow.load();
}

// Distinct handle values built from integers, used as map keys and in expectations.
VkSwapchainKHR swapchain(std::uintptr_t value) {
    return reinterpret_cast<VkSwapchainKHR>(value);
}
VkSemaphore semaphore(std::uintptr_t value) {
    return reinterpret_cast<VkSemaphore>(value);
}

const VkSwapchainKHR A = swapchain(0xA0), B = swapchain(0xB0), C = swapchain(0xC0);
const VkSemaphore S1 = semaphore(0x51), S2 = semaphore(0x52);

// One present request of the game.
struct Frame {
    Frame(std::vector<VkSwapchainKHR> named, std::vector<std::uint32_t> indices = {},
          std::vector<VkSemaphore> waitOn = {}, std::vector<VkResult> resultSlots = {})
        : swapchains(std::move(named)),
          images(std::move(indices)),
          waits(std::move(waitOn)),
          results(std::move(resultSlots)) {}

    std::vector<VkSwapchainKHR> swapchains;
    std::vector<std::uint32_t> images;
    std::vector<VkSemaphore> waits;
    std::vector<VkResult> results;  // handed over when not empty

    // Missing image indices are padded with 0 so there is one per swapchain; the struct points
    // into this Frame, which must outlive the present call.
    VkPresentInfoKHR info() {
        if (images.size() < swapchains.size()) images.resize(swapchains.size(), 0);
        VkPresentInfoKHR i{};
        i.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
        i.waitSemaphoreCount = static_cast<std::uint32_t>(waits.size());
        i.pWaitSemaphores = waits.data();
        i.swapchainCount = static_cast<std::uint32_t>(swapchains.size());
        i.pSwapchains = swapchains.data();
        i.pImageIndices = images.data();
        i.pResults = results.empty() ? nullptr : results.data();
        return i;
    }
};

// True when another thread could take `mutex` now.
bool freeFromElsewhere(std::mutex& mutex) {
    // The try_lock runs on a new thread because std::mutex must not be try-locked by the thread
    // that holds it; join makes free readable afterwards.
    bool free = false;
    std::thread([&] {
        if (mutex.try_lock()) {
            free = true;
            mutex.unlock();
        }
    }).join();
    return free;
}

void resetSettings() {
    test::resetLayerSettings("Game");
    LayerSettings& s = settings();
    std::lock_guard lock(s.mutex);
    // With the poll time at the maximum, no command is read unless a test lowers it, and the
    // stale-command check counts as done.
    s.nextPollNs = LLONG_MAX;  // no command is read unless a test asks
    s.staleCommandChecked = true;
}

struct PresentHook : ::testing::Test {
    FakeNextLayer fake;
    test::PlainGameDevice plain{fake};
    DeviceRecord* record = nullptr;

    // Removing this process's hook files means status() only sees what this test writes; the clock
    // starts at 100 s.
    void SetUp() override {
        record = findDevice(plain.device);
        ASSERT_NE(record, nullptr);
        resetSettings();
        hook::removeHookFiles(::getpid());
        fakeNow = 100 * kSecond;
        setPresentClock(&fakeClock);
        fake.clearCalls();
    }
    void TearDown() override {
        // A null clock hands timing back to the hook's own clock.
        setPresentClock(nullptr);
        hook::removeHookFiles(::getpid());
        resetSettings();
    }

    void setActive(bool active) {
        std::lock_guard lock(settings().mutex);
        settings().active = active;
    }
    std::string note() {
        std::lock_guard lock(settings().mutex);
        return settings().note;
    }
    // The window opens at the current fake time; 320x180 is the size the log lines report.
    void addStats(VkSwapchainKHR sc, std::uint64_t generation = 0) {
        SwapchainStats stats;
        stats.width = 320;
        stats.height = 180;
        stats.windowStart = fakeNow;
        stats.settingsGeneration = generation;
        std::lock_guard lock(registryMutex());
        record->swapchainStats[sc] = stats;
    }
    SwapchainStats stats(VkSwapchainKHR sc) {
        std::lock_guard lock(registryMutex());
        return record->swapchainStats.at(sc);
    }
    // The record takes ownership; the raw pointer stays usable only while the record keeps the
    // generator, which a failed present ends.
    GeneratorDouble* addGenerator(VkSwapchainKHR sc) {
        auto owned = makeOwned<Generator, GeneratorDouble>();
        auto* raw = static_cast<GeneratorDouble*>(owned.get());
        std::lock_guard lock(registryMutex());
        record->generators[sc] = std::move(owned);
        return raw;
    }
    bool hasGenerator(VkSwapchainKHR sc) {
        std::lock_guard lock(registryMutex());
        return record->generators.count(sc) == 1;
    }
    UpscalerDouble* addUpscaler(VkSwapchainKHR sc) {
        auto owned = makeOwned<Upscaler, UpscalerDouble>();
        auto* raw = static_cast<UpscalerDouble*>(owned.get());
        std::lock_guard lock(registryMutex());
        record->upscalers[sc] = std::move(owned);
        return raw;
    }
    // Two images, so image index 2 falls outside the remote swapchain.
    RemoteDouble* addRemote(VkSwapchainKHR sc) {
        auto owned = makeOwned<RemoteSwapchain, RemoteDouble>();
        auto* raw = static_cast<RemoteDouble*>(owned.get());
        raw->images = {reinterpret_cast<VkImage>(std::uintptr_t{0x1}),
                       reinterpret_cast<VkImage>(std::uintptr_t{0x2})};
        std::lock_guard lock(registryMutex());
        record->remoteSwapchains[sc] = std::move(owned);
        return raw;
    }
    VkResult present(Frame frame, VkQueue queue = VK_NULL_HANDLE) {
        VkPresentInfoKHR info = frame.info();
        return vkQueuePresentKHR(queue ? queue : plain.queue, &info);
    }
    // Presents `count` frames of `sc`, spread evenly up to `end` on the clock.
    void presentUntil(VkSwapchainKHR sc, int count, std::int64_t end) {
        const std::int64_t start = fakeNow;
        for (int i = 1; i <= count; ++i) {
            fakeNow = start + (end - start) * i / count;
            present({{sc}});
        }
    }
    std::optional<hook::HookStatus> status() { return hook::readHookStatus(::getpid()); }
};

// The queue is an object the layer never registered, so the present fails as a lost device before
// anything reaches the next layer.
TEST_F(PresentHook, AnUnknownQueueIsALostDeviceAndTouchesNothing) {
    test::FakeObject stranger{&stranger, 0};
    Frame frame{{A}};
    VkPresentInfoKHR info = frame.info();
    EXPECT_EQ(vkQueuePresentKHR(reinterpret_cast<VkQueue>(&stranger), &info), VK_ERROR_DEVICE_LOST);
    EXPECT_TRUE(fake.presents.empty());
}

TEST_F(PresentHook, ThePresentingQueueBecomesTheLastPresentQueue) {
    VkQueue second = VK_NULL_HANDLE;
    vkGetDeviceQueue(plain.device, 1, 0, &second);
    EXPECT_EQ(present({{A}}, second), VK_SUCCESS);
    std::lock_guard lock(registryMutex());
    EXPECT_EQ(record->lastPresentQueue, second);
}

// With the settings at generation 1, A was made under older settings and B under the current ones;
// a success or suboptimal present of A becomes out of date, errors pass through unchanged, and one
// older swapchain in a present is enough.
TEST_F(PresentHook, SwapchainsMadeUnderOlderSettingsAreOutOfDateOnTheirNextShownFrame) {
    addStats(A, 0);
    addStats(B, 1);
    {
        std::lock_guard lock(settings().mutex);
        settings().generation = 1;
    }
    struct Case {
        std::vector<VkSwapchainKHR> swapchains;
        VkResult next;
        VkResult game;
    };
    for (const Case& c : {
             Case{{A}, VK_SUCCESS, kOutOfDate},
             Case{{A}, VK_SUBOPTIMAL_KHR, kOutOfDate},
             Case{{A}, VK_ERROR_SURFACE_LOST_KHR, VK_ERROR_SURFACE_LOST_KHR},
             Case{{B}, VK_SUCCESS, VK_SUCCESS},
             Case{{B}, VK_SUBOPTIMAL_KHR, VK_SUBOPTIMAL_KHR},
             Case{{C}, VK_SUCCESS, VK_SUCCESS},  // no statistics: the change flag alone
             Case{{B, A}, VK_SUCCESS, kOutOfDate},
             Case{{B, C}, VK_SUCCESS, VK_SUCCESS},
         }) {
        SCOPED_TRACE(testing::Message() << c.swapchains.size() << " swapchains, next " << c.next);
        fake.presentResults = {c.next};
        EXPECT_EQ(present({c.swapchains}), c.game);
    }
}

// The lambda drops nextPollNs to 0 so the next present reads the command; its ASSERT only leaves
// the lambda.
TEST_F(PresentHook, AHookChangeIsNotLostWhileAPresentFailsOrOnASecondSwapchain) {
    addStats(A);
    addStats(B);
    auto command = [](bool active) {
        hook::HookCommand cmd{active, "auto", 0};
        ASSERT_TRUE(hook::sendHookCommand(::getpid(), cmd));
        std::lock_guard lock(settings().mutex);
        settings().nextPollNs = 0;
    };
    // Captured only to keep the logged lines out of the test output.
    testing::internal::CaptureStderr();
    // The present that sees the change is out of date, even for a swapchain
    // the hook keeps no statistics of; the next one is not.
    command(true);
    EXPECT_EQ(present({{C}}), kOutOfDate);
    EXPECT_EQ(present({{C}}), VK_SUCCESS);

    // The change arrives with a failing present: the game sees the failure,
    // and every swapchain made before the change is out of date next time.
    command(false);
    fake.presentResults = {VK_ERROR_SURFACE_LOST_KHR};
    EXPECT_EQ(present({{A}}), VK_ERROR_SURFACE_LOST_KHR);
    EXPECT_EQ(present({{A}}), kOutOfDate);
    EXPECT_EQ(present({{B}}), kOutOfDate);
    EXPECT_EQ(present({{C}}), VK_SUCCESS);
    testing::internal::GetCapturedStderr();

    // A swapchain the game rebuilt under the new settings presents normally.
    std::uint64_t generation;
    {
        std::lock_guard lock(settings().mutex);
        generation = settings().generation;
    }
    addStats(A, generation);
    EXPECT_EQ(present({{A}}), VK_SUCCESS);
    // All seven presents reached the next layer, including the failing one and the ones reported
    // out of date.
    EXPECT_EQ(fake.presents.size(), 7u);
}

// A present of two swapchains skips the generator, the upscaler and the remote swapchain, but each
// swapchain's window still counts it.
TEST_F(PresentHook, TwoSwapchainsInOnePresentGoStraightToTheNextLayer) {
    setActive(true);
    addStats(A);
    addStats(B);
    GeneratorDouble* generator = addGenerator(A);
    // Counting these 500 frames would push outputFps far above fps, so equal rates show they were
    // left out.
    generator->block.generatedShown = 500;
    UpscalerDouble* upscaler = addUpscaler(A);
    RemoteDouble* remote = addRemote(B);  // only a present of B alone reaches it

    EXPECT_EQ(present({{A, B}, {1, 2}, {S1, S2}}), VK_SUCCESS);
    ASSERT_EQ(fake.presents.size(), 1u);
    EXPECT_EQ(fake.presents[0].swapchains, (std::vector<VkSwapchainKHR>{A, B}));
    EXPECT_EQ(fake.presents[0].imageIndices, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(fake.presents[0].waits, (std::vector<VkSemaphore>{S1, S2}));
    EXPECT_EQ(generator->presents, 0);
    EXPECT_EQ(upscaler->records, 0);
    EXPECT_EQ(remote->presents, 0);
    EXPECT_EQ(stats(A).presentsInWindow, 1u);
    EXPECT_EQ(stats(B).presentsInWindow, 1u);

    // Both windows close together; neither counts the generator's frames.
    const std::int64_t start = stats(A).windowStart;
    // Presents 2 to 29 stay inside the first second, because the 29th comes at kSecond - 1; the
    // present at 1.2 s closes both windows, and 30 presents in 1.2 s give 25 fps.
    for (int i = 2; i <= 29; ++i) {
        fakeNow = start + (kSecond - 1) * i / 29;
        present({{A, B}});
    }
    fakeNow = start + kSecond * 12 / 10;
    present({{A, B}});
    EXPECT_EQ(stats(A).presentsInWindow, 0u);
    EXPECT_EQ(stats(B).presentsInWindow, 0u);
    auto written = status();
    ASSERT_TRUE(written);
    EXPECT_DOUBLE_EQ(written->fps, 25.0);
    EXPECT_DOUBLE_EQ(written->outputFps, 25.0);
}

// The generator is called with the presenting queue's mutex held and with that queue's family; the
// next layer's result reaches the game unchanged, and the mutex is free afterwards.
TEST_F(PresentHook, AHookedSwapchainPresentsThroughItsGenerator) {
    VkQueue familyOne = VK_NULL_HANDLE;
    vkGetDeviceQueue(plain.device, 1, 0, &familyOne);
    GeneratorDouble* generator = addGenerator(A);
    bool queueHeld = false;
    generator->onPresent = [&] { queueHeld = !freeFromElsewhere(queueMutex(familyOne)); };

    // Unhooked, the generator is bypassed.
    EXPECT_EQ(present({{A}, {0}, {S1}}, familyOne), VK_SUCCESS);
    EXPECT_EQ(generator->presents, 0);
    EXPECT_EQ(fake.presents.size(), 1u);

    setActive(true);
    fake.presentResults = {VK_SUBOPTIMAL_KHR};
    EXPECT_EQ(present({{A}, {2}, {S1}}, familyOne), VK_SUBOPTIMAL_KHR);
    EXPECT_EQ(generator->presents, 1);
    EXPECT_EQ(generator->lastFamily, 1u);
    EXPECT_TRUE(queueHeld);
    ASSERT_EQ(fake.presents.size(), 2u);
    EXPECT_EQ(fake.presents[1].imageIndices, (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(fake.presents[1].waits, (std::vector<VkSemaphore>{S1}));
    EXPECT_TRUE(freeFromElsewhere(queueMutex(familyOne)));
}

// However the generator fails, the frame is shown once: with the game's waits when none were
// consumed, without waits after a vkQueueWaitIdle when they were, and not again when the real
// frame was already presented, whose result the game then gets.
TEST_F(PresentHook, AFailedGeneratorIsDroppedAndTheFrameShownOnceWithoutSpentWaits) {
    struct Case {
        const char* name;
        std::optional<PresentFailure> failure;
        std::optional<std::string> plainFailure;
        VkResult game;
        bool waitsForIdle;
        std::size_t presents;
        std::vector<VkSemaphore> lastWaits;
    };
    const Case cases[] = {
        {"plain error", std::nullopt, "boom", VK_SUCCESS, false, 1, {S1, S2}},
        {"nothing submitted",
         PresentFailure("boom", PresentProgress::nothingSubmitted),
         std::nullopt,
         VK_SUCCESS,
         false,
         1,
         {S1, S2}},
        {"waits consumed",
         PresentFailure("boom", PresentProgress::waitsConsumed),
         std::nullopt,
         VK_SUCCESS,
         true,
         1,
         {}},
        {"real frame presented",
         PresentFailure("boom", PresentProgress::realFramePresented, VK_SUBOPTIMAL_KHR),
         std::nullopt,
         VK_SUBOPTIMAL_KHR,
         false,
         1,
         {S1, S2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetSettings();
        setActive(true);
        fake.presents.clear();
        fake.clearCalls();
        GeneratorDouble* generator = addGenerator(A);
        generator->failure = c.failure;
        generator->plainFailure = c.plainFailure;
        // The next layer returns suboptimal for the present that the generator reports it already
        // made.
        if (c.failure && c.failure->progress == PresentProgress::realFramePresented)
            fake.presentResults = {VK_SUBOPTIMAL_KHR};
        bool destroyed = false, registryFreeAtDestruction = false;
        // The generator has to be destroyed outside the registry lock.
        generator->onDestroy = [&] {
            destroyed = true;
            registryFreeAtDestruction = freeFromElsewhere(registryMutex());
        };

        testing::internal::CaptureStderr();
        EXPECT_EQ(present({{A}, {1}, {S1, S2}}), c.game);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "kestrelune: frame generation stopped: boom\n");

        EXPECT_EQ(fake.presents.size(), c.presents);
        ASSERT_FALSE(fake.presents.empty());
        EXPECT_EQ(fake.presents.back().waits, c.lastWaits);
        EXPECT_EQ(fake.presents.back().imageIndices, (std::vector<std::uint32_t>{1}));
        const auto calls = fake.calls();
        const bool waited = std::find(calls.begin(), calls.end(), "vkQueueWaitIdle") != calls.end();
        EXPECT_EQ(waited, c.waitsForIdle);
        EXPECT_TRUE(destroyed);
        EXPECT_TRUE(registryFreeAtDestruction);
        EXPECT_FALSE(hasGenerator(A));
        EXPECT_EQ(note(), "frame generation stopped: boom");
        EXPECT_TRUE(freeFromElsewhere(queueMutex(plain.queue)));

        // The swapchain stays without frame generation.
        EXPECT_EQ(present({{A}, {2}, {S1}}), VK_SUCCESS);
        EXPECT_EQ(fake.presents.back().waits, (std::vector<VkSemaphore>{S1}));
    }
}

// The upscaler runs hooked or not; it takes the game's waits, and the next layer waits only on the
// upscaler's done semaphore.
TEST_F(PresentHook, AnUpscaledFrameWaitsOnlyOnTheUpscaler) {
    UpscalerDouble* upscaler = addUpscaler(A);
    // Unhooked: upscaling goes on, straight to the next layer.
    EXPECT_EQ(present({{A}, {2}, {S1, S2}}), VK_SUCCESS);
    EXPECT_EQ(upscaler->records, 1);
    EXPECT_EQ(upscaler->lastImage, 2u);
    EXPECT_EQ(upscaler->lastWaits, (std::vector<VkSemaphore>{S1, S2}));
    ASSERT_EQ(fake.presents.size(), 1u);
    EXPECT_EQ(fake.presents[0].waits, (std::vector<VkSemaphore>{upscaler->done}));
    EXPECT_EQ(fake.presents[0].imageIndices, (std::vector<std::uint32_t>{2}));

    // Hooked: the generator gets the upscaler's copy.
    setActive(true);
    GeneratorDouble* generator = addGenerator(A);
    EXPECT_EQ(present({{A}, {1}, {S1}}), VK_SUCCESS);
    EXPECT_EQ(generator->presents, 1);
    EXPECT_EQ(fake.presents.back().waits, (std::vector<VkSemaphore>{upscaler->done}));
}

// A failed upscale still shows the frame, with the game's waits or, once they were consumed, none
// after a queue idle; the upscaler is kept and no note is set.
TEST_F(PresentHook, AFailedUpscaleStillShowsTheFrameAndKeepsTheUpscaler) {
    struct Case {
        const char* name;
        PresentProgress progress;
        bool waitsForIdle;
        std::vector<VkSemaphore> waits;
    };
    for (const Case& c :
         {Case{"nothing submitted", PresentProgress::nothingSubmitted, false, {S1, S2}},
          Case{"waits consumed", PresentProgress::waitsConsumed, true, {}}}) {
        SCOPED_TRACE(c.name);
        resetSettings();
        fake.presents.clear();
        fake.clearCalls();
        UpscalerDouble* upscaler = addUpscaler(A);
        upscaler->failure = PresentFailure("no memory", c.progress);

        testing::internal::CaptureStderr();
        EXPECT_EQ(present({{A}, {0}, {S1, S2}}), VK_SUCCESS);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "kestrelune: upscaling failed: no memory\n");
        ASSERT_EQ(fake.presents.size(), 1u);
        EXPECT_EQ(fake.presents[0].waits, c.waits);
        const auto calls = fake.calls();
        EXPECT_EQ(std::find(calls.begin(), calls.end(), "vkQueueWaitIdle") != calls.end(),
                  c.waitsForIdle);
        EXPECT_EQ(note(), "");

        // Tried again on the next present.
        upscaler->failure.reset();
        present({{A}, {0}, {S1}});
        // Two records after two presents: the failed attempt counts as one.
        EXPECT_EQ(upscaler->records, 2);
        EXPECT_EQ(fake.presents.back().waits, (std::vector<VkSemaphore>{upscaler->done}));
    }
}

// The next layer never sees a remote swapchain's present; the result is written to pResults and
// the window counts it in every case.
TEST_F(PresentHook, ARemoteSwapchainGetsTheFrameInsteadOfTheNextLayer) {
    struct Case {
        const char* name;
        bool active;
        bool failed;
        std::uint32_t image;
        std::uint64_t generation;  // of the swapchain; the settings are at 1
        VkResult game;
        VkResult written;  // into pResults
        int handedOver;
    };
    for (const Case& c : {
             Case{"hooked", true, false, 1, 1, VK_SUCCESS, VK_SUCCESS, 1},
             Case{"unhooked", false, false, 1, 1, kOutOfDate, VK_SUCCESS, 1},
             Case{"older settings", true, false, 0, 0, kOutOfDate, VK_SUCCESS, 1},
             Case{"image outside", true, false, 2, 1, kOutOfDate, kOutOfDate, 0},
             Case{"failed", true, true, 0, 1, kOutOfDate, kOutOfDate, 0},
         }) {
        SCOPED_TRACE(c.name);
        resetSettings();
        {
            std::lock_guard lock(settings().mutex);
            settings().generation = 1;
        }
        setActive(c.active);
        RemoteDouble* remote = addRemote(A);
        remote->isFailed = c.failed;
        remote->errorText = "the GPU went away";
        addStats(A, c.generation);
        fake.presents.clear();

        // The result slot starts as VK_ERROR_UNKNOWN, so each case's write into it can be seen.
        Frame frame{{A}, {c.image}, {S1}, {VK_ERROR_UNKNOWN}};
        VkPresentInfoKHR info = frame.info();
        EXPECT_EQ(vkQueuePresentKHR(plain.queue, &info), c.game);
        EXPECT_EQ(frame.results[0], c.written);
        EXPECT_EQ(remote->presents, c.handedOver);
        EXPECT_TRUE(fake.presents.empty());
        EXPECT_EQ(stats(A).presentsInWindow, 1u);
        EXPECT_EQ(note(),
                  c.failed ? "display on the frame generation GPU stopped: the GPU went away" : "");
    }
}

// Three generated frames per present: the 29 presents before the closing one give 87, so outputFps
// is 25 + 87 / 1.2 = 97.5.
TEST_F(PresentHook, StatusFileGetsTheRatesOfEachClosedWindowWhileHooked) {
    setActive(true);
    addStats(A);
    GeneratorDouble* generator = addGenerator(A);
    generator->generatedPerPresent = 3;

    presentUntil(A, 29, fakeNow + kSecond - 1);
    EXPECT_FALSE(status());  // the window is still open
    fakeNow = stats(A).windowStart + kSecond * 12 / 10;
    present({{A}});
    // The generator's count is read before this present: 29 presents, 87 frames.
    auto written = status();
    ASSERT_TRUE(written);
    EXPECT_DOUBLE_EQ(written->fps, 25.0);
    EXPECT_NEAR(written->outputFps, 25.0 + 87 / 1.2, 1e-3);
    EXPECT_EQ(stats(A).shownAtWindowStart, 87u);

    // Unhooked and without the log, no window is counted.
    hook::removeHookFiles(::getpid());
    setActive(false);
    present({{A}});
    // The counter stays at 0 and no status file is written.
    EXPECT_EQ(stats(A).presentsInWindow, 0u);
    EXPECT_FALSE(status());
}

// A remote swapchain closes its window even unhooked, but the status file is only written once
// hooked.
TEST_F(PresentHook, ARemoteSwapchainCountsItsWindowWhateverTheSwitchesSay) {
    RemoteDouble* remote = addRemote(A);
    remote->generatedPerPresent = 2;
    addStats(A);
    // Unhooked: counted, but no status file.
    presentUntil(A, 10, fakeNow + kSecond);
    EXPECT_EQ(stats(A).presentsInWindow, 0u);
    EXPECT_FALSE(status());

    setActive(true);
    presentUntil(A, 10, fakeNow + kSecond);
    auto written = status();
    ASSERT_TRUE(written);
    EXPECT_DOUBLE_EQ(written->fps, 10.0);
    // Read after the frame was handed over: 10 presents of 2 frames each.
    EXPECT_DOUBLE_EQ(written->outputFps, 10.0 + 20.0);
}

TEST_F(PresentHook, NoExceptionLeavesTheHookAndTheQueueIsFreeAfterwards) {
    setActive(true);
    GeneratorDouble* generator = addGenerator(A);
    // The hook still returns out of date and releases the queue, registry and settings mutexes.
    generator->onPresent = [] { throw 42; };  // not a std::exception: nothing catches it on the way
    testing::internal::CaptureStderr();
    EXPECT_EQ(present({{A}}), kOutOfDate);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(freeFromElsewhere(queueMutex(plain.queue)));
    EXPECT_TRUE(freeFromElsewhere(registryMutex()));
    EXPECT_TRUE(freeFromElsewhere(settings().mutex));
}

}  // namespace
}  // namespace kestrelune::layer

namespace kestrelune::layer {
namespace {

// KESTRELUNE_LOG is read once per process: each case runs the same presents
// in a fresh process (tests/layer/present_probe.cpp).
TEST(PresentLog, ResultLinesToTheirCapAndOneStatisticsLinePerClosedWindow) {
    // 25 + 29 / 1.2 is about 49.17, printed as 49.2.
    std::string expected =
        "kestrelune: present returned 1000001003 (frame generation)\n"
        "kestrelune: present returned -1000001004 (frame generation)\n"
        // 30 presents in 1.2 s, 29 generated frames counted before the last.
        "kestrelune: 25.0 fps (game), 49.2 fps shown, 320x180\n"
        "kestrelune:   pacing: game 33.33 ms, refresh 16.67 ms, step 0.500 (x1.02), 2 presents "
        "waiting, display jitter 0.25 ms\n";
    // With the two lines above, twenty result lines in all; the test expects no more.
    for (int i = 0; i < 18; ++i)
        expected += "kestrelune: present returned -1000000000\n";
    expected +=
        "kestrelune: 10.0 fps (game), 20.0 fps shown (on the frame generation GPU)\n"
        "kestrelune:   pacing: game 20.00 ms, refresh 16.67 ms, step 0.250 (x1.00), -1 presents "
        "waiting, display jitter 0.00 ms\n"
        // Unhooked: the statistics line goes on, without pacing.
        "kestrelune: 10.0 fps (game), 10.0 fps shown, 320x180\n";
    struct Case {
        std::optional<std::string> log;
        std::string err;
    };
    // Only a log value of 1 writes lines; an unset or 0 value leaves stderr empty.
    for (const Case& c : {Case{"1", expected}, Case{std::nullopt, ""}, Case{"0", ""}}) {
        SCOPED_TRACE(c.log.value_or("(unset)"));
        auto result = kestrelune::test::runProcess({LAYER_PROBE, "present-log"},
                                                   {{"KESTRELUNE_LOG", c.log}}, {}, 60);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.err, c.err);
    }
}

}  // namespace
}  // namespace kestrelune::layer
