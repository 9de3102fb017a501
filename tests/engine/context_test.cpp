// Frame contexts on lavapipe: construction, the frame protocol's timeline
// values, read-back, upload errors and teardown of a stalled stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "engine/environment_writes.h"
#include "engine/vk_struct.h"
#include "tests/engine/context_internals.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/late_one_shot.h"
#include "tests/engine/lavapipe.h"
#include "tests/support/test_env.h"

namespace quorvane::motion {
namespace {

using kestrelune::test::ScopedEnv;
using test::EngineTest;
using test::texturedFrame;
using test::timelineValue;

// Only the size and the number of generated frames are set; every other option keeps the default
// of ContextOptions, so the tests that need HDR, depth, a format or a flow scale change those
// fields on the returned copy.
ContextOptions optionsFor(uint32_t width, uint32_t height, int32_t g) {
    ContextOptions o;
    o.width = width;
    o.height = height;
    o.generatedFrames = g;
    return o;
}

// Runs the callable and returns the message of the first std::exception it throws, or an empty
// string when it returns normally, so an expected "" means the call succeeded. Anything not
// derived from std::exception is not caught here and fails the test.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Waits until the progress timeline reaches `value`, at most a few seconds.
bool reaches(Device& device, VkSemaphore semaphore, uint64_t value) {
    // One semaphore and one value; both pointers refer to this function's parameters, which
    // outlive the wait call.
    auto info = vkStruct<VkSemaphoreWaitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO);
    info.semaphoreCount = 1;
    info.pSemaphores = &semaphore;
    info.pValues = &value;
    // The timeout is in nanoseconds, so 10'000'000'000 is ten seconds; VK_TIMEOUT or any error
    // result gives false.
    return device.vkWaitSemaphores(device.device, &info, 10'000'000'000ull) == VK_SUCCESS;
}

// Each test runs once per device mode (see the instantiation at the end of the file).
class ContextTest : public EngineTest {
protected:
    // Each of the four variables is given std::nullopt for the lifetime of the fixture, so the
    // pass graph and the profiling and dump paths do not depend on the shell that runs the tests.
    // A test that wants one of them sets it again with its own ScopedEnv, which is constructed
    // later and so takes effect over these.
    ScopedEnv noSkip{"QUORVANE_MOTION_SKIP", std::nullopt};
    ScopedEnv noRefineOff{"QUORVANE_MOTION_NO_REFINE", std::nullopt};
    ScopedEnv noProfile{"QUORVANE_MOTION_GPU_PROFILE", std::nullopt};
    ScopedEnv noDump{"QUORVANE_MOTION_FLOW_DUMP", std::nullopt};
};

// Three generated frames at 320x180 give known counts for slots, outputs and passes.
TEST_P(ContextTest, ConstructionAndGraph) {
    Context ctx(device(), optionsFor(320, 180, 3));
    const ContextInternals inside{ctx};
    EXPECT_EQ(ctx.format(), VK_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(ctx.outputs().size(), 3u);
    // One slot plus six per generated frame: 1 + 6 * 3 = 19 here; at seven generated frames this
    // becomes 43, as checked further down.
    EXPECT_EQ(inside.uniformSlots().size(), 1u + 6u * 3u);
    // The zero image exists exactly when the device has no null descriptors.
    EXPECT_EQ(inside.zeroImage() == nullptr, device().nullDescriptors);
    EXPECT_NE(inside.timestampPool(), VK_NULL_HANDLE);
    // The profile pool is created only when QUORVANE_MOTION_GPU_PROFILE is set, and the fixture
    // leaves it unset.
    EXPECT_EQ(inside.profilePool(), VK_NULL_HANDLE);
    const FlowPyramid pyramid = flowPyramid(320, 180, 1.0f, false);
    const uint32_t levels = static_cast<uint32_t>(pyramid.levels.size());
    // The flow passes with refinement, plus one pass for each of the 3 generated frames.
    EXPECT_EQ(ctx.passesPerFrame(), flowPassCount(levels, true) + 3u);
    // input0, input1, luma0 and one flow image per level.
    ASSERT_EQ(inside.namedImages().size(), 3u + levels);
    EXPECT_EQ(inside.namedImages()[0].name, "input0");
    EXPECT_EQ(inside.namedImages()[0].image->image, ctx.inputs()[0].image);
    EXPECT_EQ(inside.namedImages()[3].name, "flow0");
    // Six slots, each holding one uniform offset and one interpolation entry per generated frame,
    // and each with its own recorded pre-pass command buffer.
    for (size_t s = 0; s < 6; ++s) {
        EXPECT_EQ(inside.uniformOffsets()[s].size(), 3u);
        EXPECT_EQ(inside.interp()[s].size(), 3u);
        EXPECT_NE(inside.prePass()[s], VK_NULL_HANDLE);
    }
    // A context that has run nothing has no GPU time, and both timelines start at 0.
    EXPECT_EQ(ctx.lastGpuMs(), 0.0);
    EXPECT_EQ(timelineValue(device(), ctx.progress()), 0u);
    EXPECT_EQ(timelineValue(device(), ctx.consumed()), 0u);
}

// Invalid options are rejected during construction, before any frame is processed.
TEST_P(ContextTest, OptionsOnTheDevice) {
    // The valid range is 1 to 7, so 8 is the first count that is refused.
    EXPECT_EQ(errorOf([&] { Context c(device(), optionsFor(320, 180, 8)); }),
              "generated frames must be 1..7");
    // A width of 63 fails, while the 64x64 context below is accepted.
    EXPECT_EQ(errorOf([&] { Context c(device(), optionsFor(63, 180, 1)); }), "frame too small");
    ContextOptions depthFormat = optionsFor(320, 180, 1);
    depthFormat.format = VK_FORMAT_D32_SFLOAT;
    EXPECT_EQ(errorOf([&] { Context c(device(), depthFormat); }),
              device().gpuName + " can't use frame format 126 for frame generation");
    // Beyond the GPU's image size the driver is never asked.
    VkPhysicalDeviceProperties props{};
    // The driver's largest 2D image side is used as the limit; one past it must fail with a
    // message that names both sizes.
    device().vkGetPhysicalDeviceProperties(device().physicalDevice, &props);
    const uint32_t side = props.limits.maxImageDimension2D;
    EXPECT_EQ(errorOf([&] { Context c(device(), optionsFor(side + 1, 64, 1)); }),
              device().gpuName + " can't use frame size " + std::to_string(side + 1) +
                  "x64 for frame generation (largest image side " + std::to_string(side) + ")");
    // Seven generated frames at the smallest accepted size, with HDR, and a flow scale below the
    // allowed range.
    ContextOptions small = optionsFor(64, 64, 7);
    small.hdr = true;
    small.flowScale = 0.1f;
    Context c(device(), small);
    EXPECT_EQ(c.format(), VK_FORMAT_R16G16B16A16_SFLOAT);
    // A flow scale of 0.1 is raised to 0.25, and options() reports the value the context actually
    // uses.
    EXPECT_EQ(c.options().flowScale, 0.25f);
    // 1 + 6 * 7 = 43 uniform slots at seven generated frames.
    EXPECT_EQ(ContextInternals{c}.uniformSlots().size(), 43u);
}

// addPass checks the bindings against the shader and appends to the list only when everything
// matches.
TEST_P(ContextTest, PassListErrors) {
    Context ctx(device(), optionsFor(160, 90, 1));
    std::vector<Pass> list;
    // Index 2 is luma0, following input0 and input1 in the named-image order.
    const Image& luma = *ContextInternals{ctx}.namedImages()[2].image;
    EXPECT_EQ(errorOf([&] {
                  device().addPass(list, "flow.nope", PassBindings(ctx).sampler(), {64, 64});
              }),
              "no pipeline flow.nope");
    EXPECT_EQ(errorOf([&] {
                  device().addPass(list, "flow.down", PassBindings(ctx).sampler().storage(luma),
                                   {64, 64});
              }),
              "flow.down: graph binds 2 descriptors, shader declares 3");
    EXPECT_EQ(errorOf([&] {
                  device().addPass(list, "flow.down",
                                   PassBindings(ctx).sampler().storage(luma).storage(luma),
                                   {64, 64});
              }),
              "flow.down: binding 1 is a storage image in the graph but a sampled image in the "
              "shader");
    // None of the three failed calls appended a pass.
    EXPECT_TRUE(list.empty());
    // A sampler, a sampled image and a storage image in that order match the three declarations of
    // flow.down.
    device().addPass(list, "flow.down", PassBindings(ctx).sampler().sampled(&luma).storage(luma),
                     {61, 17});
    ASSERT_EQ(list.size(), 1u);
    // The extent is not a multiple of the group size, so the counts round up: 61 columns give 8
    // groups and 17 rows give 3.
    EXPECT_EQ(list[0].groupsX, 8u);
    EXPECT_EQ(list[0].groupsY, 3u);
    // The pass points at the entry in the device's pipeline map, not at a copy of it.
    EXPECT_EQ(list[0].pipeline, &device().pipelines.at("flow.down"));
}

TEST_P(ContextTest, PassCountAt720p) {
    Context ctx(device(), optionsFor(1280, 720, 1));
    // 18 flow passes at 720p, plus one pass for the single generated frame.
    EXPECT_EQ(ctx.passesPerFrame(), 18u + 1u);
}

// Two generated frames, so each frame advances the progress timeline by 3: one step for the input
// and one for each generated frame.
TEST_P(ContextTest, SubmitOrderAndCountErrors) {
    Context ctx(device(), optionsFor(160, 90, 2));
    // Frame 1 cannot go first, and 3 generated frames exceed the context's 2.
    EXPECT_EQ(errorOf([&] { ctx.submit(1, 2); }), "frames must be submitted in order");
    EXPECT_EQ(errorOf([&] { ctx.submit(0, 3); }),
              "more generated frames requested than the context has");
    // Rejected submissions are not counted.
    EXPECT_EQ(ctx.submitted(), 0u);
    ctx.upload(0, texturedFrame(160, 90, 0));
    // With no generated frames requested, the frame still ends at its full value: (0 + 1) * 3 = 3.
    ctx.submit(0, 0);  // only the flow passes: they signal the end of frame 0
    EXPECT_TRUE(reaches(device(), ctx.progress(), 3));
    EXPECT_EQ(timelineValue(device(), ctx.progress()), 3u);
    // Skipping frame 1 is refused, and the count stays at the one accepted frame.
    EXPECT_EQ(errorOf([&] { ctx.submit(2, 1); }), "frames must be submitted in order");
    EXPECT_EQ(ctx.submitted(), 1u);
}

// Size checks on input happen before anything reaches the GPU, and read-back checks follow the
// frame's state from submitted to released.
TEST_P(ContextTest, UploadAndReadbackChecks) {
    Context ctx(device(), optionsFor(160, 90, 2));
    std::vector<uint8_t> frame = texturedFrame(160, 90, 0);
    std::vector<uint8_t> shortFrame(frame.begin(), frame.end() - 1);
    // One byte short of 160 * 90 * 4 is enough to be rejected.
    EXPECT_EQ(errorOf([&] { ctx.testUpload(0, shortFrame); }),
              "testUpload expects tightly packed RGBA8 at the context size");
    // A rejected upload signals nothing on the timeline.
    EXPECT_EQ(timelineValue(device(), ctx.progress()), 0u);
    ctx.testUpload(0, frame);
    EXPECT_TRUE(reaches(device(), ctx.progress(), 1));
    EXPECT_EQ(timelineValue(device(), ctx.progress()), 1u);

    EXPECT_EQ(errorOf([&] { ctx.readback(0, 0); }), "readback of a frame that was not submitted");
    ctx.submit(0, 1);
    // With two generated frames, only indices 0 and 1 exist; 2 and -1 are out of range.
    EXPECT_THROW(ctx.readback(0, 2), std::out_of_range);
    EXPECT_THROW(ctx.readback(0, -1), std::out_of_range);
    EXPECT_EQ(errorOf([&] { ctx.readback(0, 1); }),
              "readback of a generated frame that was not requested");
    // Frame 0 asked for one generated frame, so index 0 can be read: 160 * 90 * 4 = 57600 bytes of
    // RGBA8.
    EXPECT_EQ(ctx.readback(0, 0).size(), 160u * 90u * 4u);
    device().signalConsumed(ctx.consumed(), 0);
    ctx.testUpload(1, frame);
    ctx.submit(1, 2);
    EXPECT_EQ(ctx.readback(1, 1).size(), 160u * 90u * 4u);
    // Once consumed has passed frame 0, its outputs can no longer be read back.
    EXPECT_EQ(errorOf([&] { ctx.readback(0, 0); }),
              "readback of a frame the consumer already released");
    device().signalConsumed(ctx.consumed(), 1);

    ContextOptions depthOptions = optionsFor(160, 90, 1);
    depthOptions.depth = true;
    Context withDepth(device(), depthOptions);
    const std::vector<float> depthShort(160 * 90 - 1, 0.5f);
    // The depth buffer needs one float per texel, 14400 here; 14399 is rejected and leaves the
    // timeline at 0.
    EXPECT_EQ(errorOf([&] { withDepth.testUpload(0, frame, &depthShort); }),
              "testUpload: depth size mismatch");
    EXPECT_EQ(timelineValue(device(), withDepth.progress()), 0u);
    const std::vector<float> depthValues(160 * 90, 0.5f);
    withDepth.testUpload(0, frame, &depthValues);
    EXPECT_TRUE(reaches(device(), withDepth.progress(), 1));
    EXPECT_EQ(timelineValue(device(), withDepth.progress()), 1u);

    ContextOptions hdr = optionsFor(160, 90, 1);
    hdr.hdr = true;
    Context wide(device(), hdr);
    // An HDR context refuses RGBA8 input through upload with the same size check.
    EXPECT_EQ(errorOf([&] { wide.upload(0, frame); }),
              "testUpload expects tightly packed RGBA8 at the context size");
    // The HDR format has 8 bytes per texel, so read-back is refused.
    EXPECT_EQ(errorOf([&] { wide.readback(0, 0); }),
              "readback needs a frame format of 4 bytes per texel");
}

// The test bench's loop: upload, submit, read back every generated frame,
// signal consumed; the timelines follow the protocol at every step.
class FrameLoopTest : public ::testing::TestWithParam<std::tuple<bool, int32_t>> {
protected:
    // These cases need the lavapipe driver and are skipped when it is not found.
    void SetUp() override {
        if (test::lavapipe().uuid.empty()) GTEST_SKIP() << "lavapipe is not installed";
    }
};

TEST_P(FrameLoopTest, TwentyFramesFollowTheTimelines) {
    // compat selects the shared device's mode; g is the number of generated frames per input
    // frame.
    const auto [compat, g] = GetParam();
    ScopedEnv noSkip("QUORVANE_MOTION_SKIP", std::nullopt);
    Device& device = test::sharedDevice(compat);
    const uint32_t width = 640, height = 360;
    // Each frame moves the progress timeline by g + 1. For g = 3, frame 2's input is ready at 2 *
    // 4 + 1 = 9, and the frame is done at 12.
    const uint64_t per = static_cast<uint64_t>(g) + 1;
    Context ctx(device, optionsFor(width, height, g));
    for (uint64_t n = 0; n < 20; ++n) {
        ctx.testUpload(n, texturedFrame(width, height, static_cast<uint32_t>(n * 3)));
        // The fence of the upload may be seen a moment before its timeline signal.
        ASSERT_TRUE(reaches(device, ctx.progress(), n * per + 1)) << n;
        ASSERT_EQ(timelineValue(device, ctx.progress()), n * per + 1) << n;

        // Every fourth frame asks for fewer generated frames (none at frame 3).
        const uint32_t count =
            n % 4 == 3 ? static_cast<uint32_t>(n % 8 == 3 ? 0 : g - 1) : static_cast<uint32_t>(g);
        // Even frames pass explicit times and odd frames use the form without times. For count 3
        // the times are 0.25, 0.5 and 0.75, evenly spaced strictly between the two inputs.
        if (n % 2 == 0) {
            std::vector<float> times(count);
            for (uint32_t k = 0; k < count; ++k)
                times[k] = static_cast<float>(k + 1) / (count + 1);
            ctx.submit(n, count, times.data());
        } else {
            ctx.submit(n, count);
        }
        EXPECT_EQ(ctx.submitted(), n + 1);
        // Each read-back returns once its generated frame is ready, but no later than the end of
        // the frame.
        for (uint32_t k = 0; k < count; ++k) {
            const std::vector<uint8_t> out = ctx.readback(n, static_cast<int32_t>(k));
            ASSERT_EQ(out.size(), size_t{width} * height * 4);
            const uint64_t value = timelineValue(device, ctx.progress());
            EXPECT_GE(value, generatedReadyValue(n, static_cast<uint32_t>(g), k));
            EXPECT_LE(value, frameDoneValue(n, static_cast<uint32_t>(g)));
        }
        ASSERT_TRUE(reaches(device, ctx.progress(), frameDoneValue(n, static_cast<uint32_t>(g))));
        // The end value does not depend on the count, so frames that asked for fewer generated
        // frames still advance by g + 1.
        EXPECT_EQ(timelineValue(device, ctx.progress()), (n + 1) * per) << n;
        // Consumed frame n sets the consumer's timeline to n + 1, which is what frees the frame's
        // outputs for reuse.
        device.signalConsumed(ctx.consumed(), n);
        EXPECT_EQ(timelineValue(device, ctx.consumed()), n + 1);
    }
    // The GPU time is measured once frames have run.
    EXPECT_GT(ctx.lastGpuMs(), 0.0);
}

// Two modes times three counts make six cases, named for example NormalG1 or CompatG7.
INSTANTIATE_TEST_SUITE_P(Modes, FrameLoopTest,
                         ::testing::Combine(::testing::Values(false, true),
                                            ::testing::Values(1, 3, 7)),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param) ? "Compat" : "Normal") + "G" +
                                    std::to_string(std::get<1>(p.param));
                         });

// Both contexts are destroyed with work that cannot finish, and destruction must still return.
TEST_P(ContextTest, TeardownOfAStalledStream) {
    const std::vector<uint8_t> frame = texturedFrame(160, 90, 0);
    {
        // The consumer stops: frame 1's generated frames wait for consumed 1.
        Context ctx(device(), optionsFor(160, 90, 2));
        // Nothing signals consumed here, so frame 1's generated frames stay blocked when the
        // context is destroyed.
        ctx.testUpload(0, frame);
        ctx.submit(0, 2);
        ctx.testUpload(1, frame);
        ctx.submit(1, 2);
    }
    {
        // The uploader stops: frame 1 is submitted without its input.
        Context ctx(device(), optionsFor(160, 90, 2));
        // Frame 0 completes and is released; frames 1 and 2 are submitted with no upload behind
        // them.
        ctx.testUpload(0, frame);
        ctx.submit(0, 2);
        device().signalConsumed(ctx.consumed(), 0);
        ctx.submit(1, 2);
        ctx.submit(2, 1);
    }
    // The device is still usable afterwards.
    Context ctx(device(), optionsFor(160, 90, 1));
    // A new context on the same device runs a full frame after both stalled teardowns.
    ctx.testUpload(0, frame);
    ctx.submit(0, 1);
    EXPECT_EQ(ctx.readback(0, 0).size(), 160u * 90u * 4u);
}

TEST(ContextTimeoutTest, TimedOutReadbackKeepsItsBufferUntilTheCopyRan) {
    if (test::lavapipe().uuid.empty()) GTEST_SKIP() << "lavapipe is not installed";
    // Frame 0 is submitted without its input, so the read-back's copy waits on
    // the GPU past the one-shot timeout. The copy runs later, when teardown
    // releases the stalled frame: its staging buffer (large enough to be a
    // mapping of its own) must still exist then.
    Device& device = test::sharedDevice(false);
    // 320x180 RGBA8 is 230400 bytes for the read-back's staging buffer.
    const uint32_t width = 320, height = 180;
    const std::vector<uint8_t> frame = texturedFrame(width, height, 0);
    {
        Context ctx(device, optionsFor(width, height, 1));
        // There is no upload before this submit, so frame 0 never gets its input.
        ctx.submit(0, 1);
        try {
            ctx.readback(0, 0);
            ADD_FAILURE() << "the read-back did not time out";
        } catch (const VulkanError& e) {
            EXPECT_EQ(e.result, VK_TIMEOUT);
            EXPECT_STREQ(e.what(), "wait (one-shot) (VkResult 2)");
        }
        // The one-shot fence is still in use: a later one-shot waits for the
        // earlier one instead of resetting it.
        EXPECT_EQ(errorOf([&] { ctx.upload(0, frame); }), "wait (one-shot) (VkResult 2)");
    }
    // A second context on the same shared device shows that the timed-out one left the device
    // usable.
    Context ctx(device, optionsFor(width, height, 1));
    ctx.upload(0, frame);
    ctx.submit(0, 1);
    EXPECT_EQ(ctx.readback(0, 0).size(), size_t{width} * height * 4);
}

TEST_P(ContextTest, SeventhFrameWaitsForTheFirstToFinish) {
    // Frames 0 to 5 are submitted without their input, so none of them can
    // finish; frame 6 reuses frame 0's command buffers and uniform slots.
    for (const bool withTimes : {false, true}) {
        // The trace names the form of submit in use when an expectation fails.
        SCOPED_TRACE(withTimes ? "with times" : "without times");
        Context ctx(device(), optionsFor(160, 90, 1));
        const float t = 0.25f;
        // Both forms of submit must wait for a slot in the same way.
        auto submit = [&](uint64_t n) {
            if (withTimes)
                ctx.submit(n, 1, &t);
            else
                ctx.submit(n, 1);
        };
        // Frames 0 to 5 occupy all six slots, and none of them can finish.
        for (uint64_t n = 0; n < 6; ++n)
            submit(n);
        bool waited = false;
        try {
            submit(6);
        } catch (const VulkanError& e) {
            waited = true;
            EXPECT_EQ(e.result, VK_TIMEOUT);
            EXPECT_STREQ(e.what(), "wait for uniform slot (VkResult 2)");
        }
        EXPECT_TRUE(waited) << "frame 6 did not wait for frame 0";
        if (!waited) continue;
        // The submission that timed out is not counted.
        EXPECT_EQ(ctx.submitted(), 6u);
        // Frame 0's input arrives: frame 0 finishes, and only that frees slot 0.
        auto info = vkStruct<VkSemaphoreSignalInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO);
        // Signalling the input value from the host stands in for frame 0's upload.
        info.semaphore = ctx.progress();
        info.value = inputReadyValue(0, 1);
        check(device().vkSignalSemaphore(device().device, &info), "signal input");
        ASSERT_TRUE(reaches(device(), ctx.progress(), frameDoneValue(0, 1)));
        submit(6);
        EXPECT_EQ(ctx.submitted(), 7u);
    }
}

TEST_P(ContextTest, SlotReuseWaitsWithoutTimes) {
    // Twelve frames through the form without times: every slot is reused once.
    Context ctx(device(), optionsFor(160, 90, 1));
    // Twelve frames pass through six slots, so frames 6 to 11 each wait on the frame six before.
    for (uint64_t n = 0; n < 12; ++n) {
        ctx.upload(n, texturedFrame(160, 90, static_cast<uint32_t>(n)));
        ctx.submit(n, 1);
        device().signalConsumed(ctx.consumed(), n);
    }
    // With one generated frame, frame 11 is done at (11 + 1) * 2 = 24.
    EXPECT_TRUE(reaches(device(), ctx.progress(), frameDoneValue(11, 1)));
}

TEST_P(ContextTest, ProfileReportLines) {
    const std::vector<uint8_t> frame = texturedFrame(160, 90, 0);
    // Each frame is uploaded, submitted with one generated frame, read back and released, so the
    // next frame is not held back by the consumer.
    auto runFrames = [&](Context& ctx, uint64_t frames) {
        for (uint64_t n = 0; n < frames; ++n) {
            ctx.upload(n, frame);
            ctx.submit(n, 1);
            ctx.readback(n, 0);
            device().signalConsumed(ctx.consumed(), n);
        }
    };
    // The level count for 160x90 sets how many flow lines the report has.
    const uint32_t levels = static_cast<uint32_t>(flowPyramid(160, 90, 1.0f, false).levels.size());
    {
        Context ctx(device(), optionsFor(160, 90, 1));
        runFrames(ctx, 2);
        const auto lines = ctx.profileReport();
        ASSERT_EQ(lines.size(), 2u + levels);  // no profile lines, no line for luma0
        // The first four lines are checked; lines[0] must contain exactly four '[' characters.
        EXPECT_EQ(lines[0].rfind("input0 ", 0), 0u) << lines[0];
        EXPECT_EQ(lines[1].rfind("input1 ", 0), 0u);
        EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), '['), 4);
        EXPECT_EQ(lines[2].rfind("flow0 ", 0), 0u) << lines[2];
        EXPECT_NE(lines[2].find("most common x:"), std::string::npos);
    }
    ScopedEnv profile("QUORVANE_MOTION_GPU_PROFILE", "");
    {
        Context ctx(device(), optionsFor(160, 90, 1));
        const ContextInternals inside{ctx};
        ASSERT_NE(inside.profilePool(), VK_NULL_HANDLE);
        // One label for the start, one per flow pass and one for the single generated frame; n
        // labels mark n - 1 intervals.
        EXPECT_EQ(inside.profileLabels().size(), 1u + flowPassCount(levels, true) + 1u);
        EXPECT_EQ(inside.profileLabels().front(), "start");
        // Before any frame runs, only the image lines are reported.
        EXPECT_EQ(ctx.profileReport().size(), 2u + levels);  // slot 0 has not run yet
        runFrames(ctx, 1);
        const auto lines = ctx.profileReport();
        // The profile lines come first, one per interval, followed by the same image lines.
        ASSERT_EQ(lines.size(), inside.profileLabels().size() - 1 + 2u + levels);
        EXPECT_EQ(lines[0].rfind("profile flow.luma ", 0), 0u) << lines[0];
        EXPECT_EQ(lines[inside.profileLabels().size() - 2].rfind("profile flow.interp 160x96", 0),
                  0u);
    }
}

TEST_P(ContextTest, QueryPoolsStartReset) {
    // Reading a query that was never reset is invalid; a reset one is simply
    // not ready before a frame has written it.
    ScopedEnv profile("QUORVANE_MOTION_GPU_PROFILE", "");
    // Profiling is on so that both query pools exist.
    Context ctx(device(), optionsFor(160, 90, 1));
    const ContextInternals inside{ctx};
    ASSERT_NE(inside.timestampPool(), VK_NULL_HANDLE);
    ASSERT_NE(inside.profilePool(), VK_NULL_HANDLE);
    // The buffer has room for the largest count read below, 128.
    std::vector<uint64_t> ticks(128);
    for (const auto& [pool, count] :
         {std::pair{inside.timestampPool(), 12u}, {inside.profilePool(), 128u}})
        EXPECT_EQ(device().vkGetQueryPoolResults(device().device, pool, 0, count,
                                                 count * sizeof(uint64_t), ticks.data(),
                                                 sizeof(uint64_t), VK_QUERY_RESULT_64_BIT),
                  VK_NOT_READY)
            << count;
}

TEST_P(ContextTest, FlowDumps) {
    const std::vector<uint8_t> frame = texturedFrame(160, 90, 0);
    const FlowPyramid pyramid = flowPyramid(160, 90, 1.0f, false);
    kestrelune::test::TempDir dir;
    ScopedEnv dump("QUORVANE_MOTION_FLOW_DUMP", dir.path());
    Context ctx(device(), optionsFor(160, 90, 1));
    ctx.upload(0, frame);
    ctx.submit(0, 1);
    ctx.readback(0, 0);
    const auto lines = ctx.profileReport();
    for (size_t n = 0; n < pyramid.levels.size(); ++n) {
        // flow0 is the smoothed field at a quarter of level 0; the others are
        // block fields at a quarter of their level.
        const VkExtent2D e = quarterExtent(pyramid.levels[n]);
        // Each level's dump has 8 bytes plus 8 per texel of the quarter extent.
        const std::string bytes =
            kestrelune::test::readFile(dir.file("flow" + std::to_string(n) + ".bin"));
        EXPECT_EQ(bytes.size(), 8u + 8u * e.width * e.height) << n;
    }
    // Pointing the variable at a path that does not exist leaves the report exactly as it was.
    ScopedEnv missing("QUORVANE_MOTION_FLOW_DUMP", dir.file("missing"));
    EXPECT_EQ(ctx.profileReport(), lines);
}

TEST_P(ContextTest, SkippedPassesAreNamed) {
    ScopedEnv skip("QUORVANE_MOTION_SKIP", "flow.prop");
    ::testing::internal::CaptureStderr();
    {
        // Skipping a pass must still produce a full-size generated frame.
        Context ctx(device(), optionsFor(160, 90, 1));
        ctx.upload(0, texturedFrame(160, 90, 0));
        ctx.submit(0, 1);
        EXPECT_EQ(ctx.readback(0, 0).size(), 160u * 90u * 4u);
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The message quotes the variable's value and names the pass it removed.
    EXPECT_NE(err.find("kestrelune: QUORVANE_MOTION_SKIP=\"flow.prop\" leaves out: flow.prop "),
              std::string::npos)
        << err;
    // A name that matches no pass gives a message saying so, at construction time.
    ScopedEnv nothing("QUORVANE_MOTION_SKIP", "no such pass");
    ::testing::internal::CaptureStderr();
    { Context ctx(device(), optionsFor(160, 90, 1)); }
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("leaves out: no pass"),
              std::string::npos);
}

TEST_P(ContextTest, NoRefineDropsOnePassPerSlot) {
    // Any value, including the empty string, turns refinement off.
    ScopedEnv noRefine("QUORVANE_MOTION_NO_REFINE", "");
    Context ctx(device(), optionsFor(320, 180, 2));
    const uint32_t levels = static_cast<uint32_t>(flowPyramid(320, 180, 1.0f, false).levels.size());
    // The flow passes without refinement, plus one pass for each of the two generated frames.
    EXPECT_EQ(ctx.passesPerFrame(), flowPassCount(levels, false) + 2u);
    for (const Pass& pass : ContextInternals{ctx}.prePasses()[0])
        EXPECT_NE(pass.name, "flow.refine");
}

// Reads the process's resident set in kB from the VmRSS line of /proc/self/status; stol skips the
// spaces after the label. The result is 0 if the line is missing.
long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

TEST(ContextMemoryTest, OneShotBuffersGoBackToThePool) {
    if (test::lavapipe().uuid.empty()) GTEST_SKIP() << "lavapipe is not installed";
    // Every upload and read-back takes a one-shot command buffer; kept, they
    // grew a long benchmark by about 12 kB a frame on lavapipe.
    Device& device = test::sharedDevice(false);
    // The smallest frame keeps each iteration cheap across 300 frames.
    Context ctx(device, optionsFor(64, 64, 1));
    const std::vector<uint8_t> frame = texturedFrame(64, 64, 0);
    long before = 0;
    for (uint64_t n = 0; n < 300; ++n) {
        // The baseline is taken after 50 frames, so allocations made while warming up are not
        // counted.
        if (n == 50) before = residentKb();
        ctx.upload(n, frame);
        ctx.submit(n, 1);
        ctx.readback(n, 0);
        device.signalConsumed(ctx.consumed(), n);
    }
    // 250 measured frames at 12 kB each would be about 3000 kB, twice this 1500 kB bound.
    EXPECT_LT(residentKb() - before, 1500);
}

// A device of its own: the late GPU rewrites entries of its function table.
Device& lateGpuDevice() {
    // The device is built once, on the first call, and is shared by every test that calls this;
    // the ScopedEnv unsets the compatibility variable only while the device is being built.
    static std::unique_ptr<Device> device = [] {
        ScopedEnv mode("QUORVANE_MOTION_COMPAT", std::nullopt);
        DeviceOptions options;
        options.gpu = test::lavapipe().uuid;
        quorvane::motion::allowEnvironmentWrites();
        options.disableLayerEnv = "DISABLE_KESTRELUNE";
        return std::make_unique<Device>(options);
    }();
    return *device;
}

// Nanoseconds per second, for the delays given to arm.
constexpr uint64_t kSecondNs = 1'000'000'000;

class LateGpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (test::lavapipe().uuid.empty()) GTEST_SKIP() << "lavapipe is not installed";
    }
};

TEST_F(LateGpuTest, TeardownWaitsForAnInitialisationThatOutlivesItsWait) {
    // The images' initial clear runs a minute late: construction reports the
    // timed-out wait, and nothing is destroyed before the clear has run.
    Device& device = lateGpuDevice();
    // LateOneShots records what happens to the delayed one-shot work, and the checks below read
    // it.
    test::LateOneShots gpu(device);
    gpu.arm(60 * kSecondNs);
    EXPECT_EQ(errorOf([&] { Context ctx(device, optionsFor(160, 90, 1)); }),
              "wait (one-shot) (VkResult 2)");
    EXPECT_FALSE(gpu.stillHeld());
    EXPECT_FALSE(gpu.destroyedBeforeItRan());
}

TEST_F(LateGpuTest, ALateUploadIsNotSignalledFromTheHost) {
    // Frame 0's upload outlives its wait, and the producer submits frame 0
    // anyway; at teardown the frame waits for an input that is on its way.
    Device& device = lateGpuDevice();
    // The delay is armed after construction, so only the upload's one-shot runs late.
    test::LateOneShots gpu(device);
    {
        Context ctx(device, optionsFor(160, 90, 1));
        gpu.arm(6 * kSecondNs + kSecondNs / 2);
        EXPECT_EQ(errorOf([&] { ctx.upload(0, texturedFrame(160, 90, 0)); }),
                  "wait (one-shot) (VkResult 2)");
        // Frame 0 is submitted even though its upload timed out.
        ctx.submit(0, 1);
    }
    EXPECT_FALSE(gpu.stillHeld());
    EXPECT_FALSE(gpu.signalledTwice());
    EXPECT_FALSE(gpu.destroyedBeforeItRan());
}

// Every ContextTest runs twice, once per device mode, with names from test::modeName.
INSTANTIATE_TEST_SUITE_P(Modes, ContextTest, ::testing::Values(false, true), test::modeName);

}  // namespace
}  // namespace quorvane::motion
