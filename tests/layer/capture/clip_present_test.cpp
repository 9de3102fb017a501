// The present hook's recording branch with the fake next layer below: the
// swapchains it refuses, and that every frame is presented whatever happens.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "layer/registries.h"
#include "layer/settings.h"
#include "layer/swapchain/present_hook.h"
#include "layer/swapchain/swapchain_entry.h"
#include "tests/support/fake_next_layer.h"
#include "tests/support/layer_test_util.h"
#include "tests/support/test_env.h"

namespace kestrelune::layer {
namespace {

using test::FakeNextLayer;

// Counts overlapping hits, because each search resumes one character past the last hit rather than
// past the whole match: "aaa" searched for "aa" gives 2. The tests use it to check that a message
// is logged exactly once over several presents.
int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Members are built in declaration order, so the fake next layer exists before the device made
// over it, and the temporary directory exists before the recording variable points into it.
struct RecordingPresents : ::testing::Test {
    FakeNextLayer fake;
    test::PlainGameDevice plain{fake};
    kestrelune::test::TempDir dir;
    kestrelune::test::ScopedEnv record{"KESTRELUNE_RECORD", dir.file("clips")};
    kestrelune::test::ScopedEnv delay{"KESTRELUNE_RECORD_DELAY", "0"};
    // This handle is never created through the layer. It serves only as the key into the device
    // record's stats, refused and recorder maps.
    const VkSwapchainKHR swapchain = reinterpret_cast<VkSwapchainKHR>(0x5C0);
    DeviceRecord* record_ = nullptr;

    // Settings are reset before the lock is taken, so every test starts from the same recording
    // state.
    void SetUp() override {
        test::resetLayerSettings("game");
        {
            LayerSettings& s = settings();
            std::lock_guard lock(s.mutex);
            s.nextPollNs = LLONG_MAX;  // no hook command is read
            s.staleCommandChecked = true;
        }
        // The raw pointer into the registry is valid only while the device lives. An ASSERT in
        // SetUp skips the test body when the device is not registered.
        record_ = findDevice(plain.device);
        ASSERT_NE(record_, nullptr);
    }
    void TearDown() override { test::resetLayerSettings("game"); }

    // Only the statistics the recording branch reads are written, under the same registry lock
    // that refused() takes. No recorder is made here.
    void addSwapchain(std::int32_t format, std::uint32_t width = 64, std::uint32_t height = 32) {
        SwapchainStats stats;
        stats.width = width;
        stats.height = height;
        stats.format = format;
        std::lock_guard lock(registryMutex());
        record_->swapchainStats[swapchain] = stats;
    }
    // Presents `count` frames; returns what the layer said meanwhile.
    std::string present(int count) {
        // expectPresentedUnchanged compares against this same handle value.
        const VkSemaphore wait = reinterpret_cast<VkSemaphore>(0x5E);
        const std::uint32_t index = 0;
        VkPresentInfoKHR info{};
        info.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
        info.waitSemaphoreCount = 1;
        info.pWaitSemaphores = &wait;
        info.swapchainCount = 1;
        info.pSwapchains = &swapchain;
        info.pImageIndices = &index;
        ::testing::internal::CaptureStderr();
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(vkQueuePresentKHR(plain.queue, &info), VK_SUCCESS);
        return ::testing::internal::GetCapturedStderr();
    }
    // Both conditions are needed: the swapchain is marked refused and no recorder was left behind
    // for it.
    bool refused() {
        std::lock_guard lock(registryMutex());
        return record_->recordingRefused.count(swapchain) > 0 &&
               record_->recorders.count(swapchain) == 0;
    }
    // Every present reached the next layer with the game's own wait.
    void expectPresentedUnchanged(std::size_t count) {
        // The fake's present list accumulates across calls to present(). Each entry must carry
        // exactly the one game semaphore, so the layer added no waits of its own.
        ASSERT_EQ(fake.presents.size(), count);
        for (const test::PresentRequest& p : fake.presents)
            EXPECT_EQ(p.waits, std::vector<VkSemaphore>{reinterpret_cast<VkSemaphore>(0x5E)});
    }
};

// The first present refuses this float format and logs it. The two presents after it see the
// refusal and print nothing.
TEST_F(RecordingPresents, AFormatThatCannotBeRecordedIsRefusedOnce) {
    addSwapchain(VK_FORMAT_R16G16B16A16_SFLOAT);
    const std::string said = present(3);
    EXPECT_EQ(occurrences(said,
                          "kestrelune: recording: swapchain format 97 can't be recorded "
                          "(8-bit or 10-bit RGB only)\n"),
              1)
        << said;
    EXPECT_TRUE(refused());
    expectPresentedUnchanged(3);
}

// A 4K swapchain in an 8-bit format is refused on size alone, and the size it would have needed is
// part of the message.
TEST_F(RecordingPresents, AClipOverTheSizeCapIsRefusedWithItsSize) {
    addSwapchain(VK_FORMAT_B8G8R8A8_UNORM, 3840, 2160);
    const std::string said = present(2);
    EXPECT_EQ(occurrences(said, "kestrelune: recording: clip too large (7594 MB)\n"), 1) << said;
    EXPECT_TRUE(refused());
    expectPresentedUnchanged(2);
}

// Building the recorder fails inside the layer, and that failure is reported once rather than on
// every present.
TEST_F(RecordingPresents, ARecorderThatCannotBeBuiltIsLoggedAndRefused) {
    // The fake has no buffers to give.
    addSwapchain(VK_FORMAT_B8G8R8A8_UNORM);
    const std::string said = present(2);
    EXPECT_EQ(occurrences(said, "kestrelune: recording: vkCreateBuffer is missing\n"), 1) << said;
    EXPECT_TRUE(refused());
    expectPresentedUnchanged(2);
}

// Both halves of this test present through the same fake, so two presents are expected in total.
// Clearing the refused set lets the second present be judged afresh.
TEST_F(RecordingPresents, NoStatisticsOrAnEmptyDirectoryRefusesSilently) {
    EXPECT_EQ(present(1), "");
    EXPECT_TRUE(refused());
    {
        std::lock_guard lock(registryMutex());
        record_->recordingRefused.clear();
    }
    addSwapchain(VK_FORMAT_B8G8R8A8_UNORM);
    // This overrides the fixture's recording directory with an empty value for the rest of the
    // test.
    kestrelune::test::ScopedEnv empty("KESTRELUNE_RECORD", "");
    EXPECT_EQ(present(1), "");
    EXPECT_TRUE(refused());
    expectPresentedUnchanged(2);
}

}  // namespace
}  // namespace kestrelune::layer
