// The engine-device cache on lavapipe: one device per key, rebuilt when the
// key changes, and a replaced device kept alive by whoever still holds it.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "engine/device.h"
#include "layer/engine_cache.h"
#include "tests/engine/lavapipe.h"

namespace kestrelune::layer {
namespace {

using quorvane::motion::test::lavapipe;

std::size_t linesIn(const std::string& text, const std::string& line) {
    std::size_t count = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++count;
    return count;
}

// lavapipe cannot export semaphores, so only the host-memory (dual) kind of
// device builds on it.
struct EngineCacheOnLavapipe : ::testing::Test {
    void SetUp() override {
        if (lavapipe().uuid.empty()) GTEST_SKIP() << "lavapipe is not installed";
        gpu = lavapipe().uuid;
    }
    std::string line(const char* mode) const {
        return "kestrelune: frame generation engine on " + lavapipe().name + " (" + mode +
               " mode)\n";
    }
    std::string gpu;
};

TEST_F(EngineCacheOnLavapipe, TheSameKeyTwiceGivesOneDeviceAndOneLogLine) {
    // Whatever an earlier test left cached, this key differs from it.
    auto before = engineDevice(gpu, true, true, false);
    testing::internal::CaptureStderr();
    auto first = engineDevice(gpu, false, true, false);
    auto second = engineDevice(gpu, false, true, false);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(first, second);
    EXPECT_NE(first, before);
    EXPECT_EQ(linesIn(err, "frame generation engine on"), 1u) << err;
    EXPECT_EQ(linesIn(err, line("quality")), 1u) << err;
    EXPECT_FALSE(first->needExternalFd);
    EXPECT_TRUE(first->needHostMemory);
    EXPECT_EQ(quorvane::motion::uuidHex(first->deviceUuid), gpu);
}

TEST_F(EngineCacheOnLavapipe, AnotherModeRebuildsWhileAHolderKeepsTheOldDevice) {
    auto quality = engineDevice(gpu, false, true, false);
    std::weak_ptr<quorvane::motion::Device> watch = quality;
    testing::internal::CaptureStderr();
    auto performance = engineDevice(gpu, true, true, false);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(linesIn(err, line("performance")), 1u) << err;
    ASSERT_NE(performance, quality);
    EXPECT_TRUE(performance->performance);
    // The generator that holds the old device can still use it.
    EXPECT_NE(quality->device, VK_NULL_HANDLE);
    EXPECT_FALSE(quality->pipelines.empty());
    quality.reset();
    EXPECT_TRUE(watch.expired());

    // Asking for the first key again builds it again.
    testing::internal::CaptureStderr();
    auto again = engineDevice(gpu, false, true, false);
    EXPECT_EQ(linesIn(testing::internal::GetCapturedStderr(), line("quality")), 1u);
    EXPECT_FALSE(again->performance);
}

TEST_F(EngineCacheOnLavapipe, AFailedBuildLeavesNothingCachedForTheSameKey) {
    const std::string missing = "ffffffffffffffffffffffffffffffff";
    auto kept = engineDevice(gpu, false, true, false);
    EXPECT_THROW(engineDevice(missing, false, true, false), std::exception);
    EXPECT_NE(kept->device, VK_NULL_HANDLE);
    EXPECT_THROW(engineDevice(missing, false, true, false), std::exception);
    // The cached device went before the failed build; the same key as
    // before builds anew.
    testing::internal::CaptureStderr();
    auto rebuilt = engineDevice(gpu, false, true, false);
    EXPECT_EQ(linesIn(testing::internal::GetCapturedStderr(), line("quality")), 1u);
    EXPECT_NE(rebuilt, kept);
    EXPECT_TRUE(rebuilt->needHostMemory);
}

}  // namespace
}  // namespace kestrelune::layer
