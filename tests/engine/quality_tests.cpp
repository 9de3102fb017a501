// Interpolation quality of the motion engine on synthetic scenes with a known
// truth: a failure here means the generated frames got worse, not that a
// format or protocol broke.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/environment_writes.h"
#include "engine/motion.h"
#include "tests/engine/lavapipe.h"
#include "tests/engine/shader_probe.h"
#include "tests/engine/synthetic_scenes.h"
#include "tests/support/test_env.h"

namespace quorvane::motion::test {
namespace {

using kestrelune::test::ScopedEnv;
using kestrelune::test::TempDir;

std::unique_ptr<Device> makeDevice(bool compat) {
    std::optional<ScopedEnv> env;
    if (compat) env.emplace("QUORVANE_MOTION_COMPAT", "1");
    DeviceOptions options;
    options.gpu = lavapipe().uuid;
    quorvane::motion::allowEnvironmentWrites();
    options.disableLayerEnv = "DISABLE_KESTRELUNE";
    return std::make_unique<Device>(options);
}

ContextOptions contextOptions(int width, int height, int generated) {
    ContextOptions options;
    options.width = static_cast<uint32_t>(width);
    options.height = static_cast<uint32_t>(height);
    options.generatedFrames = generated;
    return options;
}

// Generated frames per real frame, indexed [real frame][generated frame].
using Generated = std::vector<std::vector<Frame>>;

// Feeds real frames in order, asks for every generated frame at the default
// times (k + 1) / (G + 1) and reads each back.
Generated drive(Device& device, Context& context, const std::vector<Frame>& frames,
                const std::vector<std::vector<float>>* depth = nullptr) {
    const int generated = context.options().generatedFrames;
    Generated out(frames.size());
    for (size_t n = 0; n < frames.size(); ++n) {
        context.testUpload(n, frames[n], depth ? &(*depth)[n] : nullptr);
        context.submit(n, static_cast<uint32_t>(generated));
        for (int k = 0; k < generated; ++k)
            out[n].push_back(context.readback(n, k));
        device.signalConsumed(context.consumed(), n);
    }
    return out;
}

float timeOf(int k, int generated) {
    return static_cast<float>(k + 1) / static_cast<float>(generated + 1);
}

struct Flow {
    uint32_t width = 0, height = 0;
    std::vector<float> values;  // x, y per block, normalized
};

// Writes the flow dumps of the context's last frame and reads one level back.
Flow dumpedFlow(Context& context, const std::string& name) {
    TempDir dir;
    {
        ScopedEnv env("QUORVANE_MOTION_FLOW_DUMP", dir.path());
        context.profileReport();
    }
    const std::string bytes = kestrelune::test::readFile(dir.file(name + ".bin"));
    Flow flow;
    if (bytes.size() < 8) return flow;
    std::memcpy(&flow.width, bytes.data(), 4);
    std::memcpy(&flow.height, bytes.data() + 4, 4);
    flow.values.resize(static_cast<size_t>(flow.width) * flow.height * 2);
    if (bytes.size() != 8 + flow.values.size() * 4) return Flow{};
    std::memcpy(flow.values.data(), bytes.data() + 8, flow.values.size() * 4);
    return flow;
}

// Blocks away from the border, where content enters and leaves the picture,
// in frame pixels.
std::vector<Vec2> interiorVectors(const Flow& flow, int frameWidth, int frameHeight) {
    std::vector<Vec2> vectors;
    const uint32_t margin = 4;
    for (uint32_t y = margin; y + margin < flow.height; ++y)
        for (uint32_t x = margin; x + margin < flow.width; ++x) {
            const size_t i = (static_cast<size_t>(y) * flow.width + x) * 2;
            vectors.push_back({flow.values[i] * static_cast<float>(frameWidth),
                               flow.values[i + 1] * static_cast<float>(frameHeight)});
        }
    return vectors;
}

double shareWithin(const std::vector<Vec2>& vectors, Vec2 truth, float tolerance) {
    size_t near = 0;
    for (const Vec2& v : vectors)
        if (std::abs(v.x - truth.x) <= tolerance && std::abs(v.y - truth.y) <= tolerance) ++near;
    return vectors.empty() ? 0.0 : static_cast<double>(near) / static_cast<double>(vectors.size());
}

class EngineQuality : public ::testing::Test {
protected:
    static void SetUpTestSuite() { device_ = makeDevice(false).release(); }
    static void TearDownTestSuite() {
        delete device_;
        device_ = nullptr;
    }
    static Device* device_;
};

Device* EngineQuality::device_ = nullptr;

// ---------------------------------------------------------------- still regions

// A small textured patch that stays put (changing by at most one 8-bit step,
// below the still threshold) inside a panning picture, replaced by other
// content at `switchFrame`.
std::vector<Frame> patchFrames(int width, int height, int count, int switchFrame) {
    std::vector<Frame> frames;
    const Scene background = panning({5.0f, 0.0f});
    for (int n = 0; n < count; ++n) {
        Frame frame = render(background, width, height, static_cast<float>(n));
        for (int y = 64; y < 80; ++y) {
            for (int x = 96; x < 112; ++x) {
                const Rgb c = texture(x + 0.5f, y + 0.5f, n >= switchFrame ? 9 : 8);
                const float rgb[3] = {c.r, c.g, c.b};
                for (int k = 0; k < 3; ++k) {
                    const uint32_t h = static_cast<uint32_t>(x) * 73856093u ^
                                       static_cast<uint32_t>(y) * 19349663u ^
                                       static_cast<uint32_t>(n) * 83492791u ^
                                       static_cast<uint32_t>(k);
                    frame[(static_cast<size_t>(y) * width + x) * 4 + k] = static_cast<uint8_t>(
                        std::lround(rgb[k] * 200.0f) + static_cast<long>((h >> 7) & 1));
                }
            }
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

int largestPatchDeviation(const Frame& generated, const Frame& expected, int width) {
    int largest = 0;
    for (int y = 64; y < 80; ++y)
        for (int x = 96; x < 112; ++x)
            for (int k = 0; k < 3; ++k) {
                const size_t i = (static_cast<size_t>(y) * width + x) * 4 + k;
                largest = std::max(largest, std::abs(generated[i] - expected[i]));
            }
    return largest;
}

TEST_F(EngineQuality, StillPatchIsExactMixFromItsThirdUnchangedFrameAndResetsOnChange) {
    const int width = 320, height = 180, generated = 3, switchFrame = 5;
    Context context(*device_, contextOptions(width, height, generated));
    const auto frames = patchFrames(width, height, 10, switchFrame);
    const Generated out = drive(*device_, context, frames);
    for (int n = 1; n < 10; ++n) {
        // Frames unchanged so far, this one included; the first frame follows
        // the cleared (black) input and so starts at one.
        const int unchanged = n >= switchFrame ? n - switchFrame : n;
        for (int k = 0; k < generated; ++k) {
            const Frame mix = blend(frames[n - 1], frames[n], timeOf(k, generated));
            const int deviation = largestPatchDeviation(out[n][k], mix, width);
            SCOPED_TRACE("frame " + std::to_string(n) + ", generated " + std::to_string(k));
            if (unchanged >= 3)
                EXPECT_LE(deviation, 1) << "a still pixel is the plain time-weighted mix";
            else
                EXPECT_GT(deviation, 2) << "a pixel that changed lately goes through the flow";
        }
    }
}

// The patch of `patchFrames`, bright and flickering by two 8-bit steps from
// frame to frame: more than the still threshold of SDR frames, less than
// that of HDR frames, which grows with brightness.
std::vector<Frame> brightFlickerFrames(int width, int height, int count) {
    std::vector<Frame> frames;
    const Scene background = panning({5.0f, 0.0f});
    for (int n = 0; n < count; ++n) {
        Frame frame = render(background, width, height, static_cast<float>(n));
        for (int y = 64; y < 80; ++y)
            for (int x = 96; x < 112; ++x) {
                const Rgb c = texture(x + 0.5f, y + 0.5f, 8);
                const float rgb[3] = {c.r, c.g, c.b};
                for (int k = 0; k < 3; ++k)
                    frame[(static_cast<size_t>(y) * width + x) * 4 + k] =
                        static_cast<uint8_t>(200 + std::lround(rgb[k] * 50.0f) + 2 * (n % 2));
            }
        frames.push_back(std::move(frame));
    }
    return frames;
}

TEST_F(EngineQuality, HdrStillThresholdGrowsWithBrightness) {
    const int width = 320, height = 180, count = 6;
    const auto frames = brightFlickerFrames(width, height, count);
    for (bool hdr : {true, false}) {
        SCOPED_TRACE(hdr ? "HDR" : "SDR");
        ContextOptions options = contextOptions(width, height, 1);
        options.hdr = hdr;
        options.format = VK_FORMAT_R8G8B8A8_UNORM;
        Context context(*device_, options);
        const Generated out = drive(*device_, context, frames);
        // The first frame follows the cleared input, so the patch counts as
        // unchanged from frame 1 on and as still from frame 3 on.
        for (int n = 3; n < count; ++n) {
            const int deviation =
                largestPatchDeviation(out[n][0], blend(frames[n - 1], frames[n], 0.5f), width);
            if (hdr)
                EXPECT_LE(deviation, 1) << "frame " << n;
            else
                EXPECT_GT(deviation, 2) << "frame " << n;
        }
    }
}

// ---------------------------------------------------------------- flow

struct ShiftCase {
    const char* name;
    Vec2 shift;
};

TEST_F(EngineQuality, KnownShiftIsRecoveredWithinHalfAPixel) {
    // The second shift exceeds what the finest level's search alone can
    // reach, so it must come down the pyramid.
    const ShiftCase cases[] = {{"sub-pixel", {3.25f, -1.75f}},
                               {"beyond the finest search radius", {13.5f, 6.25f}},
                               {"colour only", {3.0f, -2.0f}}};
    const int width = 320, height = 180;
    for (const ShiftCase& c : cases) {
        SCOPED_TRACE(c.name);
        Context context(*device_, contextOptions(width, height, 1));
        const Scene scene =
            std::strcmp(c.name, "colour only") == 0 ? isoluminant(c.shift) : panning(c.shift);
        std::vector<Frame> frames;
        for (int n = 0; n < 3; ++n)
            frames.push_back(render(scene, width, height, n));
        drive(*device_, context, frames);
        const Flow flow = dumpedFlow(context, "flow0");
        ASSERT_FALSE(flow.values.empty());
        const auto vectors = interiorVectors(flow, width, height);
        Vec2 mean;
        for (const Vec2& v : vectors) {
            mean.x += v.x / static_cast<float>(vectors.size());
            mean.y += v.y / static_cast<float>(vectors.size());
        }
        EXPECT_NEAR(mean.x, c.shift.x, 0.5);
        EXPECT_NEAR(mean.y, c.shift.y, 0.5);
        // Level 0 has half the frame's resolution and the search steps half
        // its pixels, so a vector lands on a one-pixel grid: most blocks take
        // the nearest point, none is a whole step off.
        EXPECT_GE(shareWithin(vectors, c.shift, 0.5f), 0.85);
        EXPECT_EQ(shareWithin(vectors, c.shift, 1.0f), 1.0);
    }
}

TEST_F(EngineQuality, NoMotionGivesZeroFlowAtEveryLevel) {
    const int width = 320, height = 180;
    Context context(*device_, contextOptions(width, height, 1));
    const Frame still = render(panning({0, 0}), width, height, 0);
    drive(*device_, context, {still, still, still});
    for (const char* level : {"flow0", "flow1", "flow2"}) {
        const Flow flow = dumpedFlow(context, level);
        ASSERT_FALSE(flow.values.empty()) << level;
        for (float v : flow.values)
            ASSERT_EQ(v, 0.0f) << level;
    }
}

template <typename VectorAt>
ProbeImage flowField(uint32_t width, uint32_t height, VectorAt vectorAt) {
    ProbeImage image{width, height, {}};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const Vec2 v = vectorAt(x, y);
            image.values.push_back(v.x);
            image.values.push_back(v.y);
        }
    return image;
}

TEST_F(EngineQuality, SmoothingReplacesAnOutlierBlockAndKeepsMotionEdges) {
    const Vec2 uniform{0.0125f, -0.0075f};
    const Vec2 other{-0.03f, 0.02f};
    const ProbeImage outlier = flowField(
        16, 12, [&](uint32_t x, uint32_t y) { return x == 7 && y == 5 ? other : uniform; });
    const ProbeImage smoothed = runProbe(*device_, "flow.smooth", {outlier}, 16, 12);
    EXPECT_EQ(smoothed.values,
              flowField(16, 12, [&](uint32_t, uint32_t) { return uniform; }).values);

    // Two regions moving apart: every block keeps its own region's vector.
    const ProbeImage edge =
        flowField(16, 12, [&](uint32_t x, uint32_t) { return x < 8 ? uniform : other; });
    EXPECT_EQ(runProbe(*device_, "flow.smooth", {edge}, 16, 12).values, edge.values);
}

// Random luma and colour difference per texel, so that any wrong vector
// shows in the match.
Vec2 lumaTexel(int x, int y, int seed) {
    const Rgb c = texture(static_cast<float>(x) * 3.7f, static_cast<float>(y) * 3.7f, seed);
    return {c.r, c.g - 0.5f};
}

TEST_F(EngineQuality, RefineSwitchesBoundaryPixelsToTheirSideBlockVector) {
    // Level-0 luma of two regions sliding past each other along x = 30: the
    // left moves up by 4 pixels, the right down by 4, with whole-pixel
    // halves so that the right vector matches exactly. The block holding
    // columns 28 to 31 straddles the edge and carries the right region's
    // vector, as a block search would give it; bilinear upsampling then
    // blends the two vectors over columns 26 and 27, which lie wholly in the
    // left region.
    const uint32_t width = 64, height = 32;
    const int edge = 30;
    const Vec2 up{0.0f, -4.0f}, down{0.0f, 4.0f};
    auto side = [&](int x) { return x < edge ? up : down; };
    auto luma = [&](float half, float contrast) {
        ProbeImage image{width, height, {}};
        for (int y = 0; y < static_cast<int>(height); ++y)
            for (int x = 0; x < static_cast<int>(width); ++x) {
                // Content at c - v / 2 in the older frame is at c + v / 2 in
                // the newer one.
                const Vec2 v = side(x);
                const Vec2 l = lumaTexel(x, y + static_cast<int>(half * v.y), x < edge ? 1 : 2);
                image.values.push_back(0.5f + (l.x - 0.5f) * contrast);
                image.values.push_back(l.y * contrast);
            }
        return image;
    };
    auto normalized = [&](Vec2 v) {
        return Vec2{v.x / static_cast<float>(width), v.y / static_cast<float>(height)};
    };
    const ProbeImage blocks = flowField(width / 4, height / 4, [&](uint32_t bx, uint32_t) {
        return normalized(side(static_cast<int>(bx) * 4 + 3));
    });
    const auto at = [&](const ProbeImage& flow, int x, int y) {
        const size_t i = (static_cast<size_t>(y) * width + x) * 2;
        return Vec2{flow.values[i] * static_cast<float>(width),
                    flow.values[i + 1] * static_cast<float>(height)};
    };

    const ProbeImage refined = runProbe(
        *device_, "flow.refine", {luma(0.5f, 1.0f), luma(-0.5f, 1.0f), blocks}, width, height);
    // Every pixel whose 5 x 5 match window lies in one region takes that
    // region's vector; rows near the top and bottom read clamped texels.
    for (int y = 4; y + 4 < static_cast<int>(height); ++y)
        for (int x = 2; x + 2 < static_cast<int>(width); ++x) {
            if ((x - 2 < edge) != (x + 2 < edge)) continue;
            const Vec2 v = at(refined, x, y);
            ASSERT_NEAR(v.x, side(x).x, 1e-4) << x << "," << y;
            ASSERT_NEAR(v.y, side(x).y, 1e-4) << x << "," << y;
        }

    // With faint texture the right vector matches only slightly better than
    // the blend, not clearly, so the blend stays.
    const ProbeImage faint = runProbe(
        *device_, "flow.refine", {luma(0.5f, 0.02f), luma(-0.5f, 0.02f), blocks}, width, height);
    for (int x : {26, 27}) {
        const Vec2 v = at(faint, x, 16);
        EXPECT_GT(v.y, up.y + 0.5f) << x;
        EXPECT_LT(v.y, down.y - 0.5f) << x;
    }
}

// ---------------------------------------------------------------- interpolation

struct QualityCase {
    const char* name;
    Scene scene;
    int samples;  // per pixel and axis, for hard edges
};

std::vector<QualityCase> qualityCases() {
    return {
        {"translation", panning({3.25f, -1.75f}), 1},
        {"large translation", panning({13.5f, 6.25f}), 1},
        {"occlusion", squareOverPan({2.5f, 0.0f}, {64.0f, 40.0f}, 64.0f, {-6.5f, 3.25f}), 4},
        {"fade", fading({4.0f, 2.0f}, 0.1f), 1},
        {"colour-only motion", isoluminant({3.0f, -2.0f}), 1},
    };
}

// Generated frames of the last real frame of a short run, with what a plain
// blend and a repeated frame would have given, in dB against the truth.
void expectBeatsBlendAndRepeat(Device& device, const QualityCase& c, int width, int height,
                               int generated, ContextOptions options) {
    Context context(device, options);
    const int count = 3;
    std::vector<Frame> frames;
    for (int n = 0; n < count; ++n)
        frames.push_back(render(c.scene, width, height, static_cast<float>(n), c.samples));
    const Generated out = drive(device, context, frames);
    const Frame& older = frames[count - 2];
    const Frame& newer = frames[count - 1];
    for (int k = 0; k < generated; ++k) {
        const float t = timeOf(k, generated);
        const Frame truth = render(c.scene, width, height, count - 2 + t, c.samples);
        const double ours = psnr(out[count - 1][k], truth);
        const double mixed = psnr(blend(older, newer, t), truth);
        const double repeated = psnr(older, truth);
        std::printf("quality %-20s %dx%d G=%d t=%.3f: generated %.2f dB, blend %.2f, repeat %.2f\n",
                    c.name, width, height, generated, static_cast<double>(t), ours, mixed,
                    repeated);
        EXPECT_GT(ours, mixed + 1.0) << c.name << " t=" << t;
        EXPECT_GT(ours, repeated + 1.0) << c.name << " t=" << t;
    }
}

TEST_F(EngineQuality, GeneratedFramesBeatBlendAndRepeatAtEveryTime) {
    for (const QualityCase& c : qualityCases())
        for (int generated : {1, 3})
            expectBeatsBlendAndRepeat(*device_, c, 320, 180, generated,
                                      contextOptions(320, 180, generated));
}

TEST_F(EngineQuality, LargerFrameWithDeeperPyramidBeatsBlend) {
    const QualityCase c{"translation", panning({6.5f, -3.5f}), 1};
    expectBeatsBlendAndRepeat(*device_, c, 640, 360, 1, contextOptions(640, 360, 1));
}

TEST_F(EngineQuality, HdrMeasuresStillBeatBlend) {
    // Frames stay 8-bit so they can be uploaded and read back; the shaders
    // use their HDR luma and error measures.
    ContextOptions options = contextOptions(320, 180, 1);
    options.hdr = true;
    options.format = VK_FORMAT_R8G8B8A8_UNORM;
    for (const QualityCase& c : qualityCases())
        expectBeatsBlendAndRepeat(*device_, c, 320, 180, 1, options);
}

// Depth of the square scene at real frame n: the square nearer than the
// background, written in either Z convention.
std::vector<float> squareDepth(Vec2 start, float size, Vec2 motion, int width, int height, int n,
                               bool reversed) {
    const Mask square = squareCover(start, size, motion, width, height, static_cast<float>(n), 0);
    std::vector<float> depth(square.size());
    for (size_t i = 0; i < depth.size(); ++i) {
        const float z = square[i] ? 0.2f : 0.9f;
        depth[i] = reversed ? 1.0f - z : z;
    }
    return depth;
}

TEST_F(EngineQuality, DepthContextsBeatBlendWithEitherZConvention) {
    const int width = 320, height = 180;
    const Vec2 start{64.0f, 40.0f}, motion{-6.5f, 3.25f};
    const float size = 64.0f;
    const Scene scene = squareOverPan({2.5f, 0.0f}, start, size, motion);
    std::vector<Frame> frames;
    for (int n = 0; n < 3; ++n)
        frames.push_back(render(scene, width, height, static_cast<float>(n), 4));
    const Frame truth = render(scene, width, height, 1.5f, 4);
    // Where the depth at a pixel changes between the two frames: the only
    // pixels the depth rule touches.
    const Mask before = squareCover(start, size, motion, width, height, 1, 0);
    const Mask after = squareCover(start, size, motion, width, height, 2, 0);
    Mask edge(before.size());
    for (size_t i = 0; i < edge.size(); ++i)
        edge[i] = before[i] != after[i];
    auto run = [&](bool depth, bool reversedContext, bool reversedData) {
        ContextOptions options = contextOptions(width, height, 1);
        options.depth = depth;
        options.reversedZ = reversedContext;
        Context context(*device_, options);
        std::vector<std::vector<float>> depths;
        for (int n = 0; n < 3; ++n)
            depths.push_back(squareDepth(start, size, motion, width, height, n, reversedData));
        return drive(*device_, context, frames, &depths)[2][0];
    };
    // Depth takes the farther sample where the depth changes; without depth
    // those pixels fall to the occlusion handling, and with the Z convention
    // mistaken the square is taken for the background.
    const Frame off = run(false, false, false);
    const double offClose = shareClose(off, truth, edge, 8);
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed Z" : "standard Z");
        const Frame right = run(true, reversed, reversed);
        const Frame wrong = run(true, reversed, !reversed);
        const double ours = psnr(right, truth);
        const double mixed = psnr(blend(frames[1], frames[2], 0.5f), truth);
        const double rightEdge = psnr(right, truth, edge), wrongEdge = psnr(wrong, truth, edge);
        const double rightClose = shareClose(right, truth, edge, 8);
        const double wrongClose = shareClose(wrong, truth, edge, 8);
        std::printf(
            "quality depth %s: generated %.2f dB, blend %.2f; at the depth edge %.2f dB and "
            "%.2f close, mistaken Z %.2f dB and %.2f close, no depth %.2f close\n",
            reversed ? "reversed" : "standard", ours, mixed, rightEdge, rightClose, wrongEdge,
            wrongClose, offClose);
        EXPECT_GT(ours, mixed + 1.0);
        EXPECT_GT(rightEdge, wrongEdge + 2.0);
        EXPECT_GT(rightClose, wrongClose + 0.15);
        EXPECT_GT(rightClose, offClose + 0.1);
    }
}

struct BandCase {
    const char* name;
    Vec2 motion;
    double least;  // share of the band that must come out close to the truth
};

TEST_F(EngineQuality, BandSeenInOneFrameOnlyIsFilledFromThatFrame) {
    // Half-way between two frames a square moving 12 pixels a frame over a
    // panning background leaves a 6-pixel band on each side that only one of
    // the two frames shows: ahead of it only the older, behind it only the
    // newer. Neither a blend nor either motion alone gives those pixels; the
    // occlusion handling must take the background from the frame that shows
    // it. The band leaves out 1.5 pixels along each edge, where the truth's
    // anti-aliasing mixes square and background.
    const int width = 320, height = 180;
    const Vec2 pan{3.0f, 0.0f}, start{120.0f, 50.0f};
    const float size = 64.0f, edge = 1.5f;
    const BandCase cases[] = {{"moving with the pan", {12.0f, 0.0f}, 0.5},
                              {"moving against the pan", {-12.0f, 0.0f}, 0.12}};
    for (const BandCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Scene scene = squareOverPan(pan, start, size, c.motion);
        std::vector<Frame> frames;
        for (int n = 0; n < 3; ++n)
            frames.push_back(render(scene, width, height, static_cast<float>(n), 4));
        Context context(*device_, contextOptions(width, height, 1));
        const Generated out = drive(*device_, context, frames);
        const Frame truth = render(scene, width, height, 1.5f, 4);
        const Mask older = squareCover(start, size, c.motion, width, height, 1, edge);
        const Mask newer = squareCover(start, size, c.motion, width, height, 2, edge);
        const Mask now = squareCover(start, size, c.motion, width, height, 1.5f, -edge);
        Mask band(now.size());
        for (size_t i = 0; i < band.size(); ++i)
            band[i] = (older[i] || newer[i]) && !now[i];
        const double ours = shareClose(out[2][0], truth, band, 8);
        const double mixed = shareClose(blend(frames[1], frames[2], 0.5f), truth, band, 8);
        std::printf("quality band %s: %.2f of the band within 8 steps, blend %.2f\n", c.name, ours,
                    mixed);
        EXPECT_GE(ours, c.least);
        EXPECT_GE(ours, mixed + 0.1);
    }
}

TEST_F(EngineQuality, CompatibilityModeMatchesNormalModeWithinOneStep) {
    const int width = 320, height = 180;
    const Scene scene = squareOverPan({2.5f, 0.0f}, {64.0f, 40.0f}, 64.0f, {-6.5f, 3.25f});
    std::vector<Frame> frames;
    for (int n = 0; n < 3; ++n)
        frames.push_back(render(scene, width, height, n, 4));
    Generated normal;
    {
        Context context(*device_, contextOptions(width, height, 3));
        normal = drive(*device_, context, frames);
    }
    auto compatDevice = makeDevice(true);
    Context context(*compatDevice, contextOptions(width, height, 3));
    const Generated compat = drive(*compatDevice, context, frames);
    for (size_t n = 1; n < frames.size(); ++n)
        for (size_t k = 0; k < compat[n].size(); ++k) {
            int largest = 0;
            for (size_t i = 0; i < compat[n][k].size(); ++i)
                largest = std::max(largest, std::abs(compat[n][k][i] - normal[n][k][i]));
            EXPECT_LE(largest, 1) << "frame " << n << ", generated " << k;
        }
}

// ---------------------------------------------------------------- profile

TEST_F(EngineQuality, ProfileReportTimesEveryPass) {
    std::optional<Context> context;
    {
        ScopedEnv env("QUORVANE_MOTION_GPU_PROFILE", "1");
        context.emplace(*device_, contextOptions(320, 180, 1));
    }
    const Scene scene = panning({3.0f, 1.0f});
    std::vector<Frame> frames;
    for (int n = 0; n < 2; ++n)
        frames.push_back(render(scene, 320, 180, n));
    drive(*device_, *context, frames);
    // Slot 0 of a three-level graph: luma, still, two downsamplings, then
    // coarse to fine each level's search and its propagations (one, two,
    // two), smooth, refine and one interpolation.
    const std::vector<std::string> expected = {
        "flow.luma", "flow.still",  "flow.down",   "flow.down",   "flow.search",
        "flow.prop", "flow.search", "flow.prop",   "flow.prop",   "flow.search",
        "flow.prop", "flow.prop",   "flow.smooth", "flow.refine", "flow.interp"};
    std::vector<std::string> passes;
    double total = 0;
    for (const std::string& line : context->profileReport()) {
        if (line.rfind("profile ", 0) != 0) continue;
        char name[64] = {};
        double micros = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "profile %63s %*s %lf us", name, &micros), 2) << line;
        EXPECT_GE(micros, 0.0) << line;
        passes.push_back(name);
        total += micros;
    }
    EXPECT_EQ(passes, expected);
    EXPECT_GT(total, 0.0) << "the passes took measurable GPU time";
}

}  // namespace
}  // namespace quorvane::motion::test
