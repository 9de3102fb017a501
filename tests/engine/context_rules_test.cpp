// Options, uniform layout, the frame protocol's values and the release of a
// stalled context, without a GPU.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/context_rules.h"
#include "engine/context_types.h"
#include "engine/frame_protocol.h"

namespace quorvane::motion {
namespace {

// Returns the message of the runtime_error that resolveContextOptions throws, or an empty string
// when the options are accepted.
std::string optionsError(const ContextOptions& options) {
    try {
        resolveContextOptions(options);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(ContextOptionsTest, ErrorsAndClamps) {
    struct Row {
        uint32_t width, height;
        int32_t g;
        const char* error;
    };
    // The generated-frame count must lie in 1..7 and each side must be at least 64. The 0x0 row
    // with G 0 gets the count message, so the count is checked before the size.
    const Row rows[] = {
        {320, 180, 0, "generated frames must be 1..7"},
        {320, 180, 8, "generated frames must be 1..7"},
        {320, 180, -1, "generated frames must be 1..7"},
        {320, 180, 1, ""},
        {320, 180, 7, ""},
        {63, 180, 1, "frame too small"},
        {320, 63, 1, "frame too small"},
        {64, 64, 1, ""},
        {0, 0, 0, "generated frames must be 1..7"},
    };
    for (const Row& row : rows) {
        ContextOptions o;
        o.width = row.width;
        o.height = row.height;
        o.generatedFrames = row.g;
        EXPECT_EQ(optionsError(o), row.error) << row.width << "x" << row.height << " G=" << row.g;
    }

    struct Scale {
        float in, out;
    };
    // Flow scale is kept within 0.25..1: 0.1 rises to 0.25, 3 falls to 1, and NaN or a negative
    // value becomes 0.25.
    for (const Scale& s : {Scale{0.1f, 0.25f}, Scale{3.0f, 1.0f}, Scale{0.6f, 0.6f},
                           Scale{0.25f, 0.25f}, Scale{NAN, 0.25f}, Scale{-1.0f, 0.25f}}) {
        ContextOptions o;
        o.width = o.height = 64;
        o.flowScale = s.in;
        EXPECT_EQ(resolveContextOptions(o).flowScale, s.out) << s.in;
    }

    struct Format {
        bool hdr;
        uint32_t in, out;
    };
    for (const Format& f :
         {Format{true, 0, 97}, Format{false, 0, 37}, Format{true, 44, 44}, Format{false, 97, 97}}) {
        ContextOptions o;
        o.width = o.height = 64;
        o.hdr = f.hdr;
        o.format = f.in;
        EXPECT_EQ(resolveContextOptions(o).format, f.out);
    }
}

TEST(ContextOptionsTest, UniformLayout) {
    struct Row {
        uint64_t alignment, stride;
    };
    // The stride is the alignment, raised to 16 when smaller. 4 and 1 give 16, while 48, not a
    // power of two, stays 48.
    for (const Row& r :
         {Row{256, 256}, Row{4, 16}, Row{16, 16}, Row{64, 64}, Row{1, 16}, Row{48, 48}})
        EXPECT_EQ(uniformStride(r.alignment), r.stride) << r.alignment;
    // With a 256-byte stride the whole ring is 16384 bytes, which puts kUniformSlots at 64.
    EXPECT_EQ(kUniformSlots * uniformStride(256), 16384u);

    struct Depth {
        bool depth, reversed;
        uint32_t mode;
    };
    // depthMode is 0 without depth whatever reversedZ says, 1 for depth and 2 for reversed depth.
    // hdr follows o.hdr as 0 or 1, t is passed through and reserved stays 0.
    for (const Depth& d : {Depth{false, false, 0}, Depth{false, true, 0}, Depth{true, false, 1},
                           Depth{true, true, 2}}) {
        ContextOptions o;
        o.depth = d.depth;
        o.reversedZ = d.reversed;
        o.hdr = d.depth;
        const PassUniforms u = passUniformsFor(o, 0.25f);
        EXPECT_EQ(u.depthMode, d.mode);
        EXPECT_EQ(u.hdr, d.depth ? 1u : 0u);
        EXPECT_EQ(u.t, 0.25f);
        EXPECT_EQ(u.reserved, 0.0f);
    }
}

TEST(ContextOptionsTest, BytesPerTexel) {
    // Four 8-bit channels give 4, four 16-bit or two 32-bit channels give 8, and one 8-bit channel
    // gives 1. The three-channel 8-bit format answers 0.
    EXPECT_EQ(bytesPerTexel(VK_FORMAT_R8G8B8A8_UNORM), 4u);
    EXPECT_EQ(bytesPerTexel(VK_FORMAT_B8G8R8A8_SRGB), 4u);
    EXPECT_EQ(bytesPerTexel(VK_FORMAT_A8B8G8R8_SRGB_PACK32), 4u);
    EXPECT_EQ(bytesPerTexel(VK_FORMAT_R16G16B16A16_SFLOAT), 8u);
    EXPECT_EQ(bytesPerTexel(VK_FORMAT_R32G32_SFLOAT), 8u);
    EXPECT_EQ(bytesPerTexel(VK_FORMAT_R8_UNORM), 1u);
    EXPECT_EQ(bytesPerTexel(VK_FORMAT_R8G8B8_UNORM), 0u);
}

TEST(FrameProtocolTest, TimelineValuesWithTwoGeneratedFrames) {
    // G = 2, frame 4: input 13; generated frames 14 and 15; done 15.
    EXPECT_EQ(inputReadyValue(4, 2), 13u);
    EXPECT_EQ(generatedReadyValue(4, 2, 0), 14u);
    EXPECT_EQ(generatedReadyValue(4, 2, 1), 15u);
    EXPECT_EQ(frameDoneValue(4, 2), 15u);
    // Both done values fit (n+1)(G+1): frame 4 with G 2 gives 5×3 = 15, and frame 0 with G 7 gives
    // 1×8 = 8.
    EXPECT_EQ(frameDoneValue(0, 7), 8u);
}

TEST(FrameProtocolTest, BatchesOfOneFrame) {
    using Waits = std::vector<std::pair<Timeline, uint64_t>>;
    struct Batch {
        std::optional<uint32_t> interp;
        Waits waits;
        std::optional<uint64_t> signal;
    };
    struct Row {
        uint64_t n;
        uint32_t count, g;
        std::vector<Batch> batches;
    };
    // Each frame opens with a batch that runs no interpolation and waits on Progress for its
    // input, n(G+1)+1. Interpolation 0 also waits for Consumed to reach n. The last batch signals
    // the frame's done value rather than its next generated value, so the count-1 row signals 15
    // instead of 14.
    const Row rows[] = {
        {4,
         2,
         2,
         {{std::nullopt, {{Timeline::Progress, 13}}, std::nullopt},
          {0, {{Timeline::Consumed, 4}}, 14},
          {1, {}, 15}}},
        {4,
         1,
         2,
         {{std::nullopt, {{Timeline::Progress, 13}}, std::nullopt},
          {0, {{Timeline::Consumed, 4}}, 15}}},
        {4, 0, 2, {{std::nullopt, {{Timeline::Progress, 13}}, 15}}},
        {0, 0, 3, {{std::nullopt, {{Timeline::Progress, 1}}, 4}}},
        {1,
         3,
         3,
         {{std::nullopt, {{Timeline::Progress, 5}}, std::nullopt},
          {0, {{Timeline::Consumed, 1}}, 6},
          {1, {}, 7},
          {2, {}, 8}}},
    };
    for (const Row& row : rows) {
        const std::vector<FrameBatch> got = frameBatches(row.n, row.count, row.g);
        ASSERT_EQ(got.size(), row.batches.size()) << row.n << "/" << row.count;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].interp, row.batches[i].interp);
            EXPECT_EQ(got[i].waits, row.batches[i].waits);
            EXPECT_EQ(got[i].signal, row.batches[i].signal);
        }
    }
}

TEST(FrameProtocolTest, TimesAndSubmitErrors) {
    struct T {
        float in, out;
    };
    // Times are clamped to 0..1, infinities included, and NaN becomes 0.5.
    for (const T& t : {T{-0.5f, 0.0f}, T{1.5f, 1.0f}, T{0.25f, 0.25f}, T{NAN, 0.5f},
                       T{-INFINITY, 0.0f}, T{INFINITY, 1.0f}})
        EXPECT_EQ(clampFrameTime(t.in), t.out) << t.in;

    struct Row {
        uint64_t n, submitted;
        uint32_t count, g;
        const char* error;
    };
    // Frame n must equal the number submitted so far, whether it is ahead (3 after 2) or behind (1
    // after 2). The count may reach G but not exceed it.
    const Row rows[] = {
        {0, 0, 0, 3, ""},
        {3, 2, 1, 3, "frames must be submitted in order"},
        {1, 2, 1, 3, "frames must be submitted in order"},
        {2, 2, 4, 3, "more generated frames requested than the context has"},
        {2, 2, 3, 3, ""},
    };
    for (const Row& row : rows) {
        try {
            checkSubmit(row.n, row.submitted, row.count, row.g);
            EXPECT_STREQ(row.error, "");
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), row.error);
        }
    }
}

TEST(FrameProtocolTest, ReleasingAStalledContext) {
    struct Row {
        const char* what;
        uint64_t progress, consumed, submitted;
        uint32_t g;
        std::optional<uint64_t> pendingSignal;
        std::optional<uint64_t> signalProgress, signalConsumed;
    };
    const std::nullopt_t none = std::nullopt;
    // With G 2, frame k's input value is 3k+1 and its done value 3k+3. A missing input is
    // signalled on Progress (1 for frame 0, 7 for frame 2 after 6), and a stalled consumer gets
    // Consumed raised to the waiting frame (1). A frame that is running or generating is left
    // alone. A pending signal equal to the missing input suppresses the Progress signal, but a
    // later one (10) does not, and neither changes the Consumed release.
    const Row rows[] = {
        {"all done", 9, 0, 3, 2, none, none, none},
        {"nothing submitted", 0, 0, 0, 2, none, none, none},
        {"first input missing", 0, 0, 1, 2, none, 1, none},
        {"input of frame 2 missing", 6, 2, 3, 2, none, 7, none},
        {"frame 1 running", 4, 1, 3, 2, none, none, none},
        {"consumer stopped before frame 1", 4, 0, 3, 2, none, none, 1},
        {"generated frame in flight", 5, 1, 2, 2, none, none, none},
        // An upload that is only late signals the input itself.
        {"input of frame 2 still uploading", 6, 2, 3, 2, 7, none, none},
        {"first input still uploading", 0, 0, 1, 2, 1, none, none},
        {"a later upload pending", 6, 2, 3, 2, 10, 7, none},
        {"late upload, consumer stopped", 4, 0, 3, 2, 7, none, 1},
    };
    for (const Row& row : rows) {
        const Unblock step =
            unblockStep(row.progress, row.consumed, row.submitted, row.g, row.pendingSignal);
        EXPECT_EQ(step.progress, row.signalProgress) << row.what;
        EXPECT_EQ(step.consumed, row.signalConsumed) << row.what;
    }
}

TEST(ContextOptionsTest, FrameSizeWithinTheGpuLimits) {
    struct Row {
        uint32_t width, height;
        FrameLimits limits;
        const char* error;
    };
    // The three limits are the largest image side and the largest dispatch in x and y, in the
    // order the messages print them.
    const FrameLimits lavapipe{16384, 65535, 65535};
    // Sides far past the limit, up to 4294967295, are reported with their full values in the
    // message.
    const Row rows[] = {
        {16384, 16384, lavapipe, ""},
        {16385, 64, lavapipe,
         "GPU X can't use frame size 16385x64 for frame generation (largest image side 16384)"},
        {64, 16385, lavapipe,
         "GPU X can't use frame size 64x16385 for frame generation (largest image side 16384)"},
        {2147483648u, 64, lavapipe,
         "GPU X can't use frame size 2147483648x64 for frame generation (largest image side "
         "16384)"},
        {4294967295u, 4294967295u, lavapipe,
         "GPU X can't use frame size 4294967295x4294967295 for frame generation (largest image "
         "side 16384)"},
        // 8 x 8 groups: 4096 pixels need 512 groups, 4097 need 513.
        {4096, 4096, {16384, 512, 512}, ""},
        {4097,
         64,
         {16384, 512, 512},
         "GPU X can't use frame size 4097x64 for frame generation (largest dispatch 512x512 "
         "workgroups)"},
        {64,
         4097,
         {16384, 65535, 512},
         "GPU X can't use frame size 64x4097 for frame generation (largest dispatch 65535x512 "
         "workgroups)"},
    };
    // Widths count against the x dispatch limit and heights against y, at 8 pixels per group. The
    // message names the GPU that was passed in.
    for (const Row& row : rows) {
        ContextOptions o;
        o.width = row.width;
        o.height = row.height;
        std::string error;
        try {
            checkFrameLimits("GPU X", o, row.limits);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, row.error) << row.width << "x" << row.height;
    }
}

}  // namespace
}  // namespace quorvane::motion
