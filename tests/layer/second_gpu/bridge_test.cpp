// The frame generation GPU's side of the frame exchange, on lavapipe: host
// frames reach the engine's inputs, the progress timeline follows the frame
// protocol, the command buffer ring waits before it reuses a slot, and what
// the bridge cannot serve is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/context.h"
#include "engine/device.h"
#include "engine/frame_protocol.h"
#include "engine/vk_struct.h"
#include "engine/vulkan_error.h"
#include "layer/second_gpu/bridge.h"
#include "layer/second_gpu/shared_frame_buffer.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/lavapipe.h"

namespace kestrelune::layer {
namespace {

using quorvane::motion::check;
using quorvane::motion::Context;
using quorvane::motion::ContextOptions;
using quorvane::motion::Device;
using quorvane::motion::DeviceOptions;
using quorvane::motion::vkStruct;
using quorvane::motion::VulkanError;
using quorvane::motion::test::lavapipe;
using quorvane::motion::test::timelineValue;

// Nanoseconds, the unit of every Vulkan timeout and of vkWaitSemaphores; waitFor's default of 5 *
// kSecond is five seconds.
constexpr uint64_t kSecond = 1'000'000'000;
// Small frames keep the copies quick; the fixture's Context and SharedFrameBuffer both use this
// extent, and they must match or the bridge refuses them, as the last test shows.
constexpr VkExtent2D kExtent{96, 64};
// Generated frames per real frame, which enters every frame protocol value: with 2,
// inputReadyValue(1, 2) is asserted to be G + 2 = 4.
constexpr int32_t kGenerated = 2;

// One device for the whole process, made on the first call and kept in a function-local static
// until exit, so every test shares it; the refusal test edits its hostMemoryImport and puts it
// back.
Device& hostImportDevice() {
    static std::unique_ptr<Device> device;
    if (!device) {
        DeviceOptions options;
        options.gpu = lavapipe().uuid;
        options.needHostMemory = true;
        device = std::make_unique<Device>(options);
    }
    return *device;
}

// Deterministic bytes, with a different seed for each parity so a swapped input shows up; i * 31
// repeats every 256 bytes, and i >> 8 makes each 256-byte block differ. For seed 1, byte 0 is 17
// and byte 256 is 0 + 17 + 1 = 18.
std::vector<uint8_t> pattern(size_t bytes, uint8_t seed) {
    std::vector<uint8_t> out(bytes);
    for (size_t i = 0; i < bytes; ++i)
        out[i] = static_cast<uint8_t>(i * 31 + seed * 17 + (i >> 8));
    return out;
}

class BridgeTest : public ::testing::Test {
protected:
    // The Bridge is built last because it takes the device, the context and the frame buffer; the
    // buffer uses a minimum alignment of 65536 and 4 bytes per pixel, the size the bridge accepts
    // for non-HDR frames.
    void SetUp() override {
        if (lavapipe().uuid.empty()) GTEST_SKIP() << "lavapipe is not installed";
        ContextOptions options;
        options.width = kExtent.width;
        options.height = kExtent.height;
        options.generatedFrames = kGenerated;
        context = std::make_unique<Context>(device(), options);
        frames = std::make_unique<SharedFrameBuffer>(kExtent, kGenerated, 65536, 4);
        bridge = std::make_unique<Bridge>(device(), *context, *frames);
    }
    // The bridge goes first because it was built from the context and the frame buffer; the
    // buffer, the host memory it uses, goes last.
    void TearDown() override {
        bridge.reset();
        for (VkSemaphore s : semaphores)
            device().vkDestroySemaphore(device().device, s, nullptr);
        context.reset();
        frames.reset();
    }

    Device& device() { return hostImportDevice(); }

    // Each timeline is kept in semaphores so TearDown destroys it even when a test stops early.
    VkSemaphore makeTimeline() {
        auto type =
            vkStruct<VkSemaphoreTypeCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO);
        type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
        auto info = vkStruct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &type);
        VkSemaphore semaphore = VK_NULL_HANDLE;
        check(device().vkCreateSemaphore(device().device, &info, nullptr, &semaphore), "timeline");
        semaphores.push_back(semaphore);
        return semaphore;
    }
    void signal(VkSemaphore semaphore, uint64_t value) {
        auto info = vkStruct<VkSemaphoreSignalInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO);
        info.semaphore = semaphore;
        info.value = value;
        check(device().vkSignalSemaphore(device().device, &info), "signal");
    }
    // Returns the result rather than checking it, so tests can expect VK_TIMEOUT after a short
    // timeout.
    VkResult waitFor(VkSemaphore semaphore, uint64_t value, uint64_t timeoutNs = 5 * kSecond) {
        auto info = vkStruct<VkSemaphoreWaitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO);
        info.semaphoreCount = 1;
        info.pSemaphores = &semaphore;
        info.pValues = &value;
        return device().vkWaitSemaphores(device().device, &info, timeoutNs);
    }
    // The 64-bit index keeps k * slotStride from wrapping; slots 0 and 1 hold the host frames of
    // each parity, and slots 2 and 3 are where the first test copies the inputs back.
    uint8_t* slot(uint32_t k) {
        return static_cast<uint8_t*>(frames->data) + uint64_t{k} * frames->slotStride;
    }
    // An empty ring submission that waits for `wait` (none when null) and
    // signals the bridge's timeline.
    void submitEmpty(VkCommandBuffer cmd, VkSemaphore wait, uint64_t waitValue,
                     uint64_t signalValue) {
        // The value is signalled on bridge->timeline, so callers must pass strictly increasing
        // values across submissions.
        bridge->submit(cmd, wait, waitValue, bridge->timeline, signalValue, VK_NULL_HANDLE, 0);
    }

    std::unique_ptr<Context> context;
    std::unique_ptr<SharedFrameBuffer> frames;
    std::unique_ptr<Bridge> bridge;
    // Every timeline made by makeTimeline, destroyed in TearDown.
    std::vector<VkSemaphore> semaphores;
};

TEST_F(BridgeTest, UploadsReachTheInputOfTheirParityAndFollowTheFrameProtocol) {
    const VkSemaphore progress = context->progress();
    const auto even = pattern(frames->frameBytes, 1);
    const auto odd = pattern(frames->frameBytes, 2);
    // Host frames of parity 0 and 1 go into slots 0 and 1 before any upload reads them.
    std::memcpy(slot(0), even.data(), even.size());
    std::memcpy(slot(1), odd.data(), odd.size());

    // With no extra semaphore, the upload of frame 0 needs nothing more, and progress stops at
    // exactly 1, the input of frame 0.
    bridge->upload(0, VK_NULL_HANDLE, 0);
    ASSERT_EQ(waitFor(progress, 1), VK_SUCCESS);
    EXPECT_EQ(timelineValue(device(), progress), 1u);

    // Frame 1 must wait until all of frame 0 is done: progress G + 1.
    bridge->upload(1, VK_NULL_HANDLE, 0);
    // A 200 ms wait that times out shows the upload of frame 1 is queued but held back.
    EXPECT_EQ(waitFor(progress, 2, kSecond / 5), VK_TIMEOUT);
    EXPECT_EQ(timelineValue(device(), progress), 1u);
    // Ending frame 0 from the host releases the held upload, which then raises progress to the
    // input value of frame 1.
    signal(progress, quorvane::motion::frameDoneValue(0, kGenerated));
    const uint64_t frame1Input = quorvane::motion::inputReadyValue(1, kGenerated);
    // Pins the protocol for G = 2: frame 1's input is value 4.
    ASSERT_EQ(frame1Input, uint64_t{kGenerated} + 2);
    ASSERT_EQ(waitFor(progress, frame1Input), VK_SUCCESS);
    EXPECT_EQ(timelineValue(device(), progress), frame1Input);

    // Copy both inputs back into the generated-frame slots through the ring,
    // the way users of the bridge copy frames out.
    VkCommandBuffer cmd = bridge->acquireSlot();
    // Parity 0 lands at 2 * slotStride (slot 2) and parity 1 at 3 * slotStride (slot 3), so
    // neither overwrites the source slots that are compared against.
    for (uint32_t parity = 0; parity < 2; ++parity) {
        VkBufferImageCopy region{};
        region.bufferOffset = (2 + parity) * frames->slotStride;
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {kExtent.width, kExtent.height, 1};
        device().vkCmdCopyImageToBuffer(cmd, context->inputs()[parity].image,
                                        VK_IMAGE_LAYOUT_GENERAL, bridge->hostBuffer, 1, &region);
    }
    // Without this barrier the transfer writes need not be visible to the memcmp below, even after
    // the timeline wait.
    auto toHost = vkStruct<VkMemoryBarrier2>(VK_STRUCTURE_TYPE_MEMORY_BARRIER_2);
    toHost.srcStageMask = VK_PIPELINE_STAGE_2_TRANSFER_BIT;
    toHost.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
    toHost.dstStageMask = VK_PIPELINE_STAGE_2_HOST_BIT;
    toHost.dstAccessMask = VK_ACCESS_2_HOST_READ_BIT;
    auto dependency = vkStruct<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
    dependency.memoryBarrierCount = 1;
    dependency.pMemoryBarriers = &toHost;
    device().vkCmdPipelineBarrier2(cmd, &dependency);
    // Waiting for progress at frame1Input makes the copies start only after both uploads have
    // written their inputs.
    bridge->submit(cmd, progress, frame1Input, bridge->timeline, 1, VK_NULL_HANDLE, 0);
    ASSERT_EQ(waitFor(bridge->timeline, 1), VK_SUCCESS);

    EXPECT_EQ(std::memcmp(slot(2), even.data(), even.size()), 0) << "input 0 differs";
    EXPECT_EQ(std::memcmp(slot(3), odd.data(), odd.size()), 0) << "input 1 differs";
}

// Progress stays at 0 for 200 ms while the gate is below 5, so the upload waits for the gate as
// well.
TEST_F(BridgeTest, AnUploadAlsoWaitsForTheExtraSemaphore) {
    const VkSemaphore gate = makeTimeline();
    bridge->upload(0, gate, 5);
    EXPECT_EQ(waitFor(context->progress(), 1, kSecond / 5), VK_TIMEOUT);
    signal(gate, 5);
    EXPECT_EQ(waitFor(context->progress(), 1), VK_SUCCESS);
}

// Slot 0's submission waits on a gate that nothing signals yet, so its fence stays unsignalled
// while the remaining kRingSize - 1 slots are handed out in order and submitted with rising
// timeline values 2 to kRingSize.
TEST_F(BridgeTest, TheThirtyThirdSlotWaitsForTheFirstSubmissionBeforeReuse) {
    const VkSemaphore gate = makeTimeline();
    VkCommandBuffer first = bridge->acquireSlot();
    EXPECT_EQ(first, bridge->commandBuffers[0]);
    submitEmpty(first, gate, 1, 1);
    for (uint32_t i = 1; i < Bridge::kRingSize; ++i) {
        VkCommandBuffer cmd = bridge->acquireSlot();
        EXPECT_EQ(cmd, bridge->commandBuffers[i]);
        submitEmpty(cmd, VK_NULL_HANDLE, 0, i + 1);
    }

    // The next acquire wraps back to slot 0 and must block in its fence wait; it runs on another
    // thread so the test can signal the gate meanwhile.
    auto reuse = std::async(std::launch::async, [&] { return bridge->acquireSlot(); });
    EXPECT_EQ(reuse.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "slot 0 was reused while its submission was still waiting";
    signal(gate, 1);
    ASSERT_EQ(reuse.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    VkCommandBuffer again = reuse.get();
    EXPECT_EQ(again, bridge->commandBuffers[0]);
    // next counts every slot handed out; after kRingSize + 1 acquisitions the last one was index
    // kRingSize mod kRingSize = 0.
    EXPECT_EQ(bridge->next, Bridge::kRingSize + 1);
    EXPECT_TRUE(bridge->inFlight[0]);
    // The reset fence now belongs to the new submission alone.
    submitEmpty(again, VK_NULL_HANDLE, 0, Bridge::kRingSize + 1);
    ASSERT_EQ(waitFor(bridge->timeline, Bridge::kRingSize + 1), VK_SUCCESS);
    // The fence signals for the new submission, so the acquire reset it instead of leaving the
    // earlier signal in place.
    EXPECT_EQ(device().vkWaitForFences(device().device, 1, &bridge->fences[0], VK_TRUE, kSecond),
              VK_SUCCESS);
}

// With slot 0 never released, acquireSlot gives up after its five-second fence wait and throws
// instead of handing out a busy slot; the 4900 ms lower bound leaves room for clock granularity.
TEST_F(BridgeTest, ASlotWhoseSubmissionNeverFinishesEndsInABridgeFenceWaitError) {
    const VkSemaphore gate = makeTimeline();
    submitEmpty(bridge->acquireSlot(), gate, 1, 1);
    for (uint32_t i = 1; i < Bridge::kRingSize; ++i)
        submitEmpty(bridge->acquireSlot(), VK_NULL_HANDLE, 0, i + 1);

    const auto start = std::chrono::steady_clock::now();
    try {
        bridge->acquireSlot();
        ADD_FAILURE() << "a slot still in use was handed out";
    } catch (const VulkanError& e) {
        EXPECT_EQ(e.result, VK_TIMEOUT);
        EXPECT_NE(std::string(e.what()).find("bridge fence wait"), std::string::npos) << e.what();
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900));
    // The slot stays marked in flight after the timeout, so it is still not treated as free.
    EXPECT_TRUE(bridge->inFlight[0]);

    // Still usable for destroy once nothing waits forever.
    signal(gate, 1);
    // The gate is signalled first, so the pending submission can finish before destroy runs.
    bridge->destroy();
    EXPECT_EQ(bridge->commandPool, VK_NULL_HANDLE);
}

// A destroy after real work nulls every handle, and a second call on the nulled handles has to go
// through too.
TEST_F(BridgeTest, DestroyReleasesEverythingOnceAndCanBeRepeated) {
    bridge->upload(0, VK_NULL_HANDLE, 0);
    bridge->destroy();
    EXPECT_EQ(bridge->hostBuffer, VK_NULL_HANDLE);
    EXPECT_EQ(bridge->hostMemory, VK_NULL_HANDLE);
    EXPECT_EQ(bridge->timeline, VK_NULL_HANDLE);
    EXPECT_EQ(bridge->commandPool, VK_NULL_HANDLE);
    for (uint32_t i = 0; i < Bridge::kRingSize; ++i) {
        EXPECT_EQ(bridge->fences[i], VK_NULL_HANDLE);
        EXPECT_EQ(bridge->commandBuffers[i], VK_NULL_HANDLE);
    }
    // Runs on handles that are all already null.
    bridge->destroy();
    // The upload ran before the queue went idle.
    EXPECT_EQ(timelineValue(device(), context->progress()), 1u);
}

// Each case must be refused with a runtime_error carrying its message before any Vulkan object is
// made; VulkanError is caught first so a failed Vulkan step is told apart from a refusal.
TEST_F(BridgeTest, WhatTheBridgeCannotServeIsRefusedBeforeAnythingIsMade) {
    struct Case {
        const char* name;
        bool hdr;
        VkExtent2D frameExtent;
        size_t bytesPerPixel;
        bool hostImport;
        std::string error;
    };
    const std::string mismatch = "shared frame size doesn't match the frame format";
    const Case cases[] = {
        {"half-float frames in a 4-byte buffer", true, kExtent, 4, true, mismatch},
        {"a buffer of another size", false, {kExtent.width, kExtent.height + 1}, 4, true, mismatch},
        {"no host memory import", false, kExtent, 4, false,
         device().gpuName + " can't import host memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContextOptions options;
        options.width = kExtent.width;
        options.height = kExtent.height;
        options.generatedFrames = kGenerated;
        options.hdr = c.hdr;
        Context other(device(), options);
        SharedFrameBuffer buffer(c.frameExtent, kGenerated, 65536, c.bytesPerPixel);
        // The shared device's flag is saved and put back, since every later test uses the same
        // device.
        const bool hostImport = device().hostMemoryImport;
        device().hostMemoryImport = c.hostImport;
        try {
            Bridge refused(device(), other, buffer);
            ADD_FAILURE() << "the bridge was built";
        } catch (const VulkanError& e) {
            ADD_FAILURE() << "a Vulkan step ran: " << e.what();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.error);
        }
        device().hostMemoryImport = hostImport;
    }
    // The matching half-float pair is accepted.
    ContextOptions hdr;
    hdr.width = kExtent.width;
    hdr.height = kExtent.height;
    hdr.generatedFrames = kGenerated;
    hdr.hdr = true;
    Context hdrContext(device(), hdr);
    // HDR frames use 8 bytes per pixel, twice the 4 that the first case refuses.
    SharedFrameBuffer hdrFrames(kExtent, kGenerated, 65536, 8);
    EXPECT_NO_THROW(Bridge(device(), hdrContext, hdrFrames));
}

}  // namespace
}  // namespace kestrelune::layer
