// Uploads and read-backs of a running stream allocate no memory of their own
// after the first frame: a fresh staging buffer per call costs more in page
// faults than the copy. That the reused buffers carry the right bytes shows in
// the output hashes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/environment_writes.h"
#include "engine/motion.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/lavapipe.h"

namespace quorvane::motion {
namespace {

PFN_vkAllocateMemory g_realAllocate = nullptr;
int g_allocations = 0;

VkResult VKAPI_CALL countingAllocate(VkDevice device, const VkMemoryAllocateInfo* info,
                                     const VkAllocationCallbacks* callbacks,
                                     VkDeviceMemory* memory) {
    ++g_allocations;
    return g_realAllocate(device, info, callbacks, memory);
}

TEST(StagingReuseTest, LaterFramesAllocateNoMemory) {
    if (test::lavapipe().uuid.empty()) GTEST_SKIP() << "lavapipe is not installed";
    DeviceOptions deviceOptions;
    deviceOptions.gpu = test::lavapipe().uuid;
    quorvane::motion::allowEnvironmentWrites();
    deviceOptions.disableLayerEnv = "DISABLE_KESTRELUNE";
    Device device(deviceOptions);
    ContextOptions options;
    options.width = 96;
    options.height = 64;
    options.generatedFrames = 1;
    options.depth = true;
    Context context(device, options);

    g_realAllocate = device.vkAllocateMemory;
    device.vkAllocateMemory = countingAllocate;
    const std::vector<float> depth(size_t{options.width} * options.height, 0.5f);
    for (uint32_t n = 0; n < 4; ++n) {
        // The first two frames make the buffers; the last two must reuse them.
        if (n == 2) g_allocations = 0;
        context.testUpload(n, test::texturedFrame(options.width, options.height, n), &depth);
        context.submit(n, 1);
        EXPECT_EQ(context.readback(n, 0).size(), size_t{options.width} * options.height * 4);
        device.signalConsumed(context.consumed(), n);
    }
    device.vkAllocateMemory = g_realAllocate;
    EXPECT_EQ(g_allocations, 0);
}

}  // namespace
}  // namespace quorvane::motion
