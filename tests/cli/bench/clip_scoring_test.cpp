// Scoring of recorded clips, driven through the engine seam with clips the
// bench writes itself.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/bench/clip_scoring.h"
#include "cli/bench/fgtest.h"
#include "cli/bench/metrics.h"
#include "cli/bench/scenes.h"
#include "common/clip_file.h"
#include "tests/cli/bench/fake_engine.h"
#include "tests/cli/bench/fgtest_run.h"
#include "tests/support/png_read.h"
#include "tests/support/test_env.h"

namespace kestrelune::cli {
namespace {

using kestrelune::test::readFile;
using kestrelune::test::TempDir;

using fake::FgtestOutcome;
using fake::runFgtest;

// A synthetic clip of `scene` through the command itself.
std::string saveClip(const TempDir& dir, const std::string& name, const std::string& scene,
                     const std::string& m, const std::string& frames) {
    // The clip is written into the test's temporary directory, so each test gets fresh clips and
    // leaves none behind.
    const std::string path = dir.file(name);
    fake::FakeLog log;
    // A --clip path is passed next to --save-clip; the zero exit and the empty log show that
    // writing a clip neither fails on that path nor opens a generator.
    const FgtestOutcome r = runFgtest({"--save-clip", path, "--scene", scene, "-m", m, "--frames",
                                       frames, "--size", "96x72", "--clip", "ignored.ksclip"},
                                      fake::fakeDevices(fake::blendRule(), log));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(log.streams.empty());  // no engine for writing clips
    return path;
}

// The header row of the score table; each test compares it with the second output line, so its
// column widths also fix where row values must start.
const char* const kHead =
    "  clip                                 frames  all (min)   moving    blend   repeat  "
    "fps(rec)\n";

// Two clips saved at 2x are scored by an engine that draws pan exactly, so pan scores perfectly
// while fade cannot beat plain blending and the command ends in FAIL.
TEST(ClipScoring, TwoClipsOfAPerfectEngineWithAverageRow) {
    TempDir dir;
    const std::string pan = saveClip(dir, "pan.ksclip", "pan", "2", "4");
    const std::string fade = saveClip(dir, "fade.clip.ksclip", "fade", "2", "4");
    fake::FakeLog log;
    const FgtestOutcome r = runFgtest({"--clip", pan, "--clip", fade, "--flow", "0.5"},
                                      fake::fakeDevices(fake::sceneRule("pan", 96, 72), log));
    // The rule draws pan, so only the first clip is matched exactly.
    ASSERT_EQ(log.streams.size(), 2u);
    // At 2x one frame is generated between each kept pair, and the --flow value reaches the stream
    // options unchanged.
    EXPECT_EQ(log.streams[0].generated, 1u);
    EXPECT_EQ(log.streams[0].flow, 0.5f);
    const auto lines = r.lines();
    // At least the title, header, pan row, its worst-frame line, the fade row, the average row, a
    // blank line and the verdict.
    ASSERT_GE(lines.size(), 7u) << r.out << r.err;
    EXPECT_EQ(lines[0],
              "Quorvane Motion on recorded clips, 2x (keep every 2nd frame, regenerate the rest at "
              "their recorded times), flow 0.50");
    // lines() drops the line endings, so the newline is added back before comparing with kHead.
    EXPECT_EQ(lines[1] + "\n", kHead);
    // 9 frames kept as 0, 2, 4, 6, 8: four pairs, one frame each; 10 ms apart.
    EXPECT_TRUE(lines[2].starts_with(
        "  pan.ksclip                                4 99.00 (99.0)    99.00 "))
        << lines[2];
    // Kept frames 10 ms apart give a recorded rate of 1000 / 10 = 100.0 frames per second in the
    // last column.
    EXPECT_TRUE(lines[2].ends_with("    100.0")) << lines[2];
    // The worst-frame line is indented by 37 spaces so that it starts under the score columns.
    EXPECT_TRUE(lines[3].starts_with(std::string(37, ' ') + "worst moving frame ")) << lines[3];
    EXPECT_TRUE(lines[4].starts_with("  fade.clip.ksclip ")) << lines[4];
    // Counted from the end because the number of per-clip lines before it varies; the average row
    // is followed by a blank line and the verdict.
    const std::string average = lines[lines.size() - 3];
    EXPECT_TRUE(average.starts_with("  average" + std::string(37, ' '))) << average;
    EXPECT_EQ(lines[lines.size() - 2], "");
    // fade is scored against pan's frames: it cannot beat the blend.
    EXPECT_EQ(lines.back(), "FAIL: not better than blending on every clip");
    // Exit code 2 marks a FAIL verdict, apart from 1 for errors and 0 for a pass.
    EXPECT_EQ(r.code, 2);
    // The recorded times of the synthetic clip are exactly halfway.
    for (const auto& times : log.submittedTimes)
        EXPECT_EQ(times, std::vector<float>{0.5f});
}

// With only one clip there is no average row, and an engine that draws edges exactly beats
// blending, so the command passes.
TEST(ClipScoring, SingleClipPassesWithoutAverageRow) {
    TempDir dir;
    const std::string clip = saveClip(dir, "a.ksclip", "edges", "3", "4");
    fake::FakeLog log;
    const FgtestOutcome r = runFgtest({"--clip", clip, "-m", "3", "--even"},
                                      fake::fakeDevices(fake::sceneRule("edges", 96, 72), log));
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    // --even changes the title's wording from recorded times to evenly spaced ones.
    EXPECT_NE(r.out.find("keep every 3rd frame, regenerate the rest at evenly spaced times"),
              std::string::npos);
    // 13 frames, kept 0, 3, 6, 9, 12: four pairs of two.
    EXPECT_NE(r.out.find("  a.ksclip                                  8 99.00 (99.0)"),
              std::string::npos)
        << r.out;
    // The average row appears only when more than one clip is scored.
    EXPECT_EQ(r.out.find("average"), std::string::npos);
    // The PASS verdict is the last line of the output.
    EXPECT_TRUE(r.out.ends_with("\nPASS: generated frames beat blending on every clip\n"));
}

// A bad clip stops the command at that clip with exit 1 and an error on stderr, while the rows
// already printed stay on stdout.
TEST(ClipScoring, ErrorsEndTheCommandWithoutAVerdict) {
    TempDir dir;
    const std::string good = saveClip(dir, "good.ksclip", "pan", "2", "4");
    std::string bytes = readFile(good);
    // Only the first eight bytes are overwritten, so the file is whole except for its opening tag.
    kestrelune::test::writeFile(dir.file("magic.ksclip"), "KSCLIP00" + bytes.substr(8));
    // Dropping just the final byte is enough to be reported as truncated.
    kestrelune::test::writeFile(dir.file("cut.ksclip"), bytes.substr(0, bytes.size() - 1));
    // Depth flagged but no depth planes.
    std::string flagged = bytes;
    flagged[20] = 1;
    // The flag is set, but the file holds only what the clip without depth held, so reading depth
    // runs past the end.
    kestrelune::test::writeFile(dir.file("depth.ksclip"), flagged);
    const struct {
        std::string clip, error;
    } cases[] = {
        {dir.file("magic.ksclip"), dir.file("magic.ksclip") + " is not a Kestrelune clip"},
        {dir.file("missing.ksclip"), dir.file("missing.ksclip") + " is not a Kestrelune clip"},
        {dir.file("cut.ksclip"), "clip is truncated"},
        {dir.file("depth.ksclip"), "clip depth is truncated"},
    };
    // A missing file is reported with the same message as a file with a wrong tag.
    for (const auto& c : cases) {
        fake::FakeLog log;
        // The bad clip comes second: the first row stays, no verdict follows.
        const FgtestOutcome r = runFgtest({"--clip", good, "--clip", c.clip},
                                          fake::fakeDevices(fake::sceneRule("pan", 96, 72), log));
        // Exit 1 is an error, never a verdict, even though one clip scored before it.
        EXPECT_EQ(r.code, 1) << c.clip;
        EXPECT_EQ(r.err, "fgtest: " + c.error + "\n");
        EXPECT_NE(r.out.find("  good.ksclip "), std::string::npos);
        EXPECT_EQ(r.out.find("PASS"), std::string::npos);
        EXPECT_EQ(r.out.find("FAIL"), std::string::npos);
    }
    // Ignoring depth, the flagged clip scores.
    fake::FakeLog log;
    // --no-depth skips the flagged planes, so the same file now scores and the stream is opened
    // without depth.
    const FgtestOutcome r = runFgtest({"--clip", dir.file("depth.ksclip"), "--no-depth"},
                                      fake::fakeDevices(fake::sceneRule("pan", 96, 72), log));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("  (depth ignored)\n"), std::string::npos);
    EXPECT_FALSE(log.streams.at(0).depth);

    // A device that cannot be opened: the header is never printed.
    const FgtestOutcome noGpu = runFgtest(
        {"--clip", good}, [](const std::string&, bool) -> std::unique_ptr<GeneratorDevice> {
            throw std::runtime_error("no Vulkan GPUs");
        });
    // The factory's exception message is reported on stderr with the command's prefix.
    EXPECT_EQ(noGpu.code, 1);
    EXPECT_EQ(noGpu.out, "");
    EXPECT_EQ(noGpu.err, "fgtest: no Vulkan GPUs\n");
}

// A clip needs at least m + 1 frames to hold one kept pair with a frame between them; with fewer
// frames it is an error (exit 1), not a failed score.
TEST(ClipScoring, ClipOfAtMostMFramesIsAnErrorNotAFailure) {
    TempDir dir;
    const std::string good = saveClip(dir, "good.ksclip", "pan", "2", "4");
    const struct {
        std::uint32_t frames;
        std::string m;
        int scored;  // -1: refused
    } cases[] = {
        {1, "2", -1}, {2, "2", -1}, {3, "2", 1}, {4, "4", -1}, {5, "4", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames at " + c.m + "x");
        const std::string name = "short" + std::to_string(c.frames) + ".ksclip";
        std::ostringstream out;
        // Every stamp is the same, so no time passes between frames.
        const std::vector<std::uint64_t> stamps(c.frames, 100);
        // A 64 by 64 clip with no flags, every byte 9 and no depth planes.
        writeClip(out, 64, 64, 0, stamps, std::vector<std::uint8_t>(c.frames * 64 * 64 * 4, 9), {});
        kestrelune::test::writeFile(dir.file(name), out.str());
        fake::FakeLog log;
        const FgtestOutcome r = runFgtest({"--clip", good, "--clip", dir.file(name), "-m", c.m},
                                          fake::fakeDevices(fake::blendRule(), log));
        if (c.scored < 0) {
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(r.err, "fgtest: " + dir.file(name) + " has no frame to score: it holds " +
                                 std::to_string(c.frames) + " frames, at " + c.m + "x at least " +
                                 std::to_string(std::stoi(c.m) + 1) + " are needed\n");
            EXPECT_NE(r.out.find("  good.ksclip "), std::string::npos);
            EXPECT_EQ(r.out.find("FAIL"), std::string::npos);
            // The first clip opened a generator; the refused clip is rejected before a generator
            // is made for it.
            EXPECT_EQ(log.streams.size(), 1u);  // no context for the short clip
        } else {
            // Blending is never beaten, so the verdict is the engine's FAIL.
            EXPECT_EQ(r.code, 2) << r.err;
            // The name is padded to 34 columns and the count follows eight more spaces, so this
            // matches the frames column of the short clip's row.
            EXPECT_NE(r.out.find("  " + name + std::string(34 - name.size(), ' ') + "        " +
                                 std::to_string(c.scored) + " "),
                      std::string::npos)
                << r.out;
        }
    }
}

// Writes a clip with reversed depth, scores it with the blend rule, and checks that the worst
// frame's saved images reproduce the printed masked score.
TEST(ClipScoring, DepthClipsAndWorstFrameImages) {
    TempDir dir;
    // A clip with depth planes, reversed: frames of pan at t = i / 2.
    const std::uint32_t w = 96, h = 72, count = 7;
    std::vector<std::uint64_t> stamps;
    std::vector<std::uint8_t> pixels;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Stamps about 16.67 ms apart in nanoseconds, so six intervals span about 100 ms.
        stamps.push_back(1'000'000'000 + i * 16'666'667ull);
        // Frame i shows pan at time i / 2, so kept frames 0, 2, 4, 6 are at whole times and the
        // scored frames 1, 3, 5 lie exactly halfway.
        const Frame f = renderScene({"pan", w, h}, i / 2.0);
        pixels.insert(pixels.end(), f.begin(), f.end());
    }
    // One depth value per pixel per frame, all 0.5.
    std::vector<float> depth(std::size_t(w) * h * count, 0.5f);
    std::ostringstream out;
    writeClip(out, w, h, kClipFlagDepth | kClipFlagReversedDepth, stamps, pixels, depth);
    kestrelune::test::writeFile(dir.file("game-12-clip1.ksclip"), out.str());

    fake::FakeLog log;
    const std::string images = dir.file("worst");
    const FgtestOutcome r =
        runFgtest({"--clip", dir.file("game-12-clip1.ksclip"), "--out", images, "--debug"},
                  fake::fakeDevices(fake::blendRule(), log));
    // The blend rule is the baseline itself, so it cannot be strictly better and the verdict is
    // FAIL.
    EXPECT_EQ(r.code, 2) << r.err;  // the blend never beats itself
    ASSERT_EQ(log.streams.size(), 1u);
    EXPECT_TRUE(log.streams[0].depth);
    EXPECT_TRUE(log.streams[0].reversedZ);
    // Four kept frames (0, 2, 4, 6) are uploaded, each with its depth plane.
    EXPECT_EQ(log.uploadsWithDepth, std::vector<bool>(4, true));
    EXPECT_NE(r.out.find("  (with depth)\n"), std::string::npos);
    // --debug prints one line per scored frame with its time inside the pair.
    EXPECT_NE(r.out.find("    frame 1 t=0.50: generated "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("    frame 5 t=0.50: generated "), std::string::npos);
    // 6 frames over 100 ms: 60 frames per second.
    EXPECT_NE(r.out.find("      60.0  (with depth)"), std::string::npos) << r.out;

    // The worst moving frame's images: their masked score is the printed one.
    const std::size_t at = r.out.find("worst moving frame ");
    ASSERT_NE(at, std::string::npos);
    unsigned frame = 0;
    double printed = 0;
    // Reads the frame number and score from the worst-frame line so that they can be recomputed
    // from the saved images.
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "worst moving frame %u: %lf dB", &frame, &printed),
              2);
    std::string error;
    // The image names come from the clip's file name without its extension.
    auto generated =
        kestrelune::test::readStoredPng(images + "/game-12-clip1-worst-generated.png", error);
    auto truth = kestrelune::test::readStoredPng(images + "/game-12-clip1-worst-truth.png", error);
    ASSERT_TRUE(generated && truth) << error;
    // The real frames on either side of the worst frame are rebuilt from the scene at their
    // half-unit times.
    const Frame p = renderScene({"pan", w, h}, (frame - 1) / 2.0);
    const Frame k = renderScene({"pan", w, h}, (frame + 1) / 2.0);
    std::size_t moving = 0;
    const auto mask = movingMask(p, k, truth->rgba, moving);
    char expected[32];
    // The score is recomputed only over pixels the mask marks as moving, and compared at the two
    // decimals the table prints.
    std::snprintf(expected, sizeof expected, "%.2f",
                  psnrMasked(generated->rgba, truth->rgba, &mask));
    char shown[32];
    std::snprintf(shown, sizeof shown, "%.2f", printed);
    EXPECT_STREQ(expected, shown);
    // The saved truth image must be the clip's own frame, pan at time frame / 2.
    EXPECT_EQ(truth->rgba, renderScene({"pan", w, h}, frame / 2.0));
}

TEST(ClipScoring, PairTimesRateAndNames) {
    // Stamps per frame index, with repeats, so pairs can have no time between them or a middle
    // frame at either end.
    const std::vector<std::uint64_t> ts = {0, 0, 10, 40, 100, 100, 100, 100, 100};
    const struct {
        std::uint32_t p, k;
        std::int32_t m;
        bool even;
        std::vector<float> times;
    } cases[] = {
        {0, 4, 4, false, {0.01f, 0.1f, 0.4f}},  // recorded with the earlier frame: 0.01
        {0, 4, 4, true, {0.25f, 0.5f, 0.75f}},
        {4, 8, 4, false, {0.25f, 0.5f, 0.75f}},  // no time passed: evenly spaced
        {2, 4, 2, false, {1.0f / 3}},            // recorded at 40 between 10 and 100
        {3, 5, 2, false, {0.99f}},               // at the later frame's instant
    };
    for (const auto& c : cases) {
        // Each case keeps frames p and k and asks for the k - p - 1 times of the frames between
        // them.
        const auto got = clipPairTimes(ts, c.p, c.k, c.m, c.even);
        ASSERT_EQ(got.size(), c.times.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_FLOAT_EQ(got[i], c.times[i]) << c.p;
    }
    // Suffixes used in the title, as in "every 2nd" and "every 3rd".
    EXPECT_STREQ(ordinalSuffix(2), "nd");
    EXPECT_STREQ(ordinalSuffix(3), "rd");
    EXPECT_STREQ(ordinalSuffix(5), "th");
    // With fewer than two stamps, or with time not moving forward, there is no rate and the result
    // is 0.
    EXPECT_EQ(recordedRate({}), 0);
    EXPECT_EQ(recordedRate({5}), 0);
    EXPECT_EQ(recordedRate({5, 5}), 0);
    EXPECT_EQ(recordedRate({9, 5}), 0);
    // The stamps are in nanoseconds: two intervals over 20 ms is 100 frames per second.
    EXPECT_DOUBLE_EQ(recordedRate({0, 10'000'000, 20'000'000}), 100.0);
    // Only the clip's directory and last extension are dropped, so x.y.ksclip becomes x.y.
    EXPECT_EQ(worstImagePath("/o", "/a/b/x.y.ksclip", "-s.png"), "/o/x.y-s.png");
    // A name that starts with a dot is kept whole.
    EXPECT_EQ(worstImagePath("/o", ".hidden", "-s.png"), "/o/.hidden-s.png");
}

// A pixel counts as moving when any colour channel differs by more than 12 from the earlier frame
// in the later frame or the truth; alpha is not compared, since alpha differs for all three pixels
// yet pixel 2 stays still.
TEST(ClipScoring, MovingMaskThreshold) {
    // Pixel 0: only the truth moves by 13; pixel 1: the later frame by 13 in
    // blue; pixel 2: both by exactly 12 (still).
    const std::vector<std::uint8_t> earlier = {100, 100, 100, 255, 100, 100,
                                               100, 255, 100, 100, 100, 255};
    const std::vector<std::uint8_t> later = {100, 100, 100, 0, 100, 100, 113, 0, 112, 88, 100, 0};
    const std::vector<std::uint8_t> truth = {87, 100, 100, 0, 100, 100, 100, 0, 100, 112, 88, 0};
    std::size_t moving = 0;
    // Pixels 0 and 1 differ by 13 and move; pixel 2 differs by exactly 12 and does not.
    EXPECT_EQ(movingMask(earlier, later, truth, moving), (std::vector<std::uint8_t>{1, 1, 0}));
    EXPECT_EQ(moving, 2u);
}

}  // namespace
}  // namespace kestrelune::cli
