// What the engine-device cache builds a device for: its key and options.
#include <gtest/gtest.h>

#include "layer/engine_cache.h"

namespace kestrelune::layer {
namespace {

TEST(EngineCache, KeysAndOptionsFollowTheFourArguments) {
    struct Case {
        const char* gpu;
        bool performance, dual, present;
        const char* key;
    };
    const Case cases[] = {
        {"", false, false, false, ":quality"},
        {"00112233445566778899aabbccddeeff", true, false, false,
         "00112233445566778899aabbccddeeff:perf"},
        {"abc", false, true, false, "abc:quality:dual"},
        {"abc", true, true, true, "abc:perf:dual:present"},
        {"abc", false, false, true, "abc:quality:present"},
        // The GPU text goes in unchanged, whatever it holds.
        {"ABC:perf", false, false, false, "ABC:perf:quality"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(engineCacheKey(c.gpu, c.performance, c.dual, c.present), c.key);
        const quorvane::motion::DeviceOptions options =
            engineDeviceOptions(c.gpu, c.performance, c.dual, c.present);
        EXPECT_EQ(options.gpu, c.gpu);
        EXPECT_EQ(options.performance, c.performance);
        // Frames cross through host memory between two GPUs, through shared
        // fds on one.
        EXPECT_EQ(options.needExternalFd, !c.dual) << c.key;
        EXPECT_EQ(options.needHostMemory, c.dual) << c.key;
        EXPECT_EQ(options.present, c.present) << c.key;
        // Inside a game the engine must never write the environment.
        EXPECT_EQ(options.disableLayerEnv, "") << c.key;
    }
}

}  // namespace
}  // namespace kestrelune::layer
