// The synthetic-scene test driven through the engine seam: the bench's
// tables, verdicts and side paths against engines whose output is known.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "cli/bench/fgtest.h"
#include "cli/bench/metrics.h"
#include "cli/bench/scene_run.h"
#include "cli/bench/scenes.h"
#include "cli/usage.h"
#include "tests/cli/bench/fake_engine.h"
#include "tests/cli/bench/fgtest_run.h"
#include "tests/support/png_read.h"
#include "tests/support/test_env.h"

namespace kestrelune::cli {
namespace {

using kestrelune::test::TempDir;

using fake::FgtestOutcome;
using fake::runFgtest;

// Timings vary from run to run.
std::string withoutNumbers(const std::string& line) {
    return std::regex_replace(line, std::regex("[0-9]+ ms"), "N ms");
}

TEST(SceneRun, PerfectEngineOnOneScenePrintsTheFullReportAndPasses) {
    fake::FakeLog log;
    const FgtestOutcome r = runFgtest({"--scene", "pan", "-m", "4", "--frames", "4", "--size",
                                       "160x120", "--gpu", "0123", "--perf"},
                                      fake::fakeDevices(fake::sceneRule("pan", 160, 120), log));
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const auto lines = r.lines();
    ASSERT_EQ(lines.size(), 13u) << r.out;
    EXPECT_EQ(lines[0],
              "GPU Fake GPU, Quorvane Motion engine, performance mode, 160x120, 4x, flow 1.00");
    EXPECT_EQ(withoutNumbers(lines[1]),
              "device + pipelines N ms, context N ms, 42 dispatches per real frame");
    EXPECT_EQ(lines[2], "Vulkan 1.3, synchronization2 core, null descriptors yes");
    EXPECT_EQ(withoutNumbers(lines[3]),
              "4 frames in N ms (includes scene rendering and readback on the CPU)");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], "quality vs. true in-between frame (PSNR, higher is better):");
    EXPECT_EQ(lines[6],
              "  frame   generated   50/50 blend   repeat prev   (generated vs reversed time)");
    EXPECT_TRUE(lines[7].starts_with("  t=0.25    99.00 dB   ")) << lines[7];
    EXPECT_TRUE(lines[8].starts_with("  t=0.50    99.00 dB   ")) << lines[8];
    EXPECT_TRUE(lines[9].starts_with("  t=0.75    99.00 dB   ")) << lines[9];
    EXPECT_EQ(lines[10], "around object edges: avg 99.00 dB, min 99.00 dB");
    EXPECT_EQ(lines[11], "");
    EXPECT_EQ(lines[12], "PASS: generated frames beat blending and repeating");
    EXPECT_EQ(log.gpu, "0123");
    EXPECT_TRUE(log.performance);
    ASSERT_EQ(log.streams.size(), 1u);
    EXPECT_EQ(log.streams[0].generated, 3u);
    EXPECT_FALSE(log.streams[0].depth);
    // The context's own times are used: (k + 1) / (G + 1), every frame.
    ASSERT_EQ(log.submittedTimes.size(), 4u);
    EXPECT_EQ(log.submittedTimes[3], (std::vector<float>{0.25f, 0.5f, 0.75f}));
    EXPECT_EQ(log.uploadsWithDepth, std::vector<bool>(4, false));
    EXPECT_EQ(log.consumed, 4u);
}

TEST(SceneRun, BlendingEngineFails) {
    fake::FakeLog log;
    const FgtestOutcome blend = runFgtest({"--scene", "pan", "--frames", "4", "--size", "160x120"},
                                          fake::fakeDevices(fake::blendRule(), log));
    EXPECT_EQ(blend.code, 2);
    EXPECT_TRUE(
        blend.out.ends_with("\nFAIL: generated frames are not better than blending/repeating\n"));
}

TEST(SceneRun, RowVerdict) {
    const struct {
        double generated, blend, repeat;
        bool pass;
    } cases[] = {
        {30, 20, 10, true},   {30, 30, 10, false},  // a tie with a baseline is no win
        {30, 20, 30, false},  {20, 30, 10, false}, {30, 10, 40, false},
        {98.5, 98, 97, true}, {99, 99, 99, true},  // all perfect: a tie at the score's cap
        {99, 99, 40, true},   {99, 98, 40, true},  {98, 99, 40, false},
        {99, 40, 99, false},  // the cap tie is the blend's; repeat still must lose
    };
    for (const auto& c : cases)
        EXPECT_EQ(rowPasses(c.generated, c.blend, c.repeat), c.pass)
            << c.generated << " " << c.blend << " " << c.repeat;
}

TEST(SceneRun, AStillPictureIsATieAtPerfectionAndPasses) {
    // At 320x180 the sliding square is still outside the picture: every
    // frame is the same, so generated, blend and repeat all score the cap.
    fake::FakeLog log;
    const FgtestOutcome r = runFgtest({"--scene", "slide", "--frames", "4", "--size", "320x180"},
                                      fake::fakeDevices(fake::blendRule(), log));
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\n  t=0.50    99.00 dB     99.00 dB      99.00 dB    (99.00 dB)\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(r.out.ends_with("\nPASS: generated frames beat blending and repeating\n"));
}

TEST(SceneRun, UnknownOrMissingSceneIsAUsageErrorBeforeAnyEngine) {
    // Black frames of an unknown scene would score blend and repeat at 99 dB
    // and report the engine as failing.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--scene", "Slide", "--frames", "4", "--size", "160x120"},
          std::vector<std::string>{"--frames", "4", "--size", "160x120", "--scene"}}) {
        fake::FakeLog log;
        const FgtestOutcome r =
            runFgtest(args, fake::fakeDevices(fake::sceneRule("Slide", 160, 120), log));
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, usageText());
        EXPECT_TRUE(log.streams.empty());
    }
}

TEST(SceneRun, AllScenesPrintOneRowEachInOrder) {
    fake::FakeLog log;
    const FgtestOutcome r =
        runFgtest({"--scene", "all", "--frames", "4", "--size", "160x120", "-m", "2"},
                  fake::fakeDevices(fake::sceneRule("", 0, 0), log));
    // The rule above draws the wrong scene: every scene fails, rows still print.
    const auto lines = r.lines();
    ASSERT_EQ(lines.size(), 9u) << r.out << r.err;
    EXPECT_EQ(lines[0],
              "Quorvane Motion engine, 160x120, 2x, flow 1.00: generated frame vs the true frame "
              "(PSNR, higher is better)");
    const char* order[] = {"slide", "pan", "rotate", "zoom", "fast", "fence", "fade", "edges"};
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(lines[i + 1].starts_with(std::string("  ") + order[i])) << lines[i + 1];
        EXPECT_TRUE(lines[i + 1].ends_with("NOT BETTER THAN BLEND")) << lines[i + 1];
    }
    EXPECT_EQ(r.code, 2);
}

TEST(SceneRun, AllScenesRowsOfAPerfectEngine) {
    // A perfect engine per scene: the factory hands out devices in scene order.
    fake::FakeLog log;
    const char* order[] = {"slide", "pan", "rotate", "zoom", "fast", "fence", "fade", "edges"};
    int next = 0;
    DeviceFactory devices = [&](const std::string& gpu, bool perf) {
        return fake::fakeDevices(fake::sceneRule(order[next++ % 8], 400, 300), log)(gpu, perf);
    };
    log.timed = true;
    const FgtestOutcome r =
        runFgtest({"--scene", "all", "--frames", "4", "--size", "400x300", "--perf"}, devices);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const auto lines = r.lines();
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_TRUE(
        lines[0].starts_with("Quorvane Motion engine, 400x300, 2x, flow 1.00, performance:"));
    // GPU time 0: the fake's times start after frame 5; fade has no edges.
    EXPECT_TRUE(lines[1].starts_with("  slide     99.00 dB (min 99.00)   blend ")) << lines[1];
    EXPECT_TRUE(lines[1].ends_with(" 0.00 ms   edges 99.00 dB (min 99.00)   ")) << lines[1];
    EXPECT_TRUE(lines[7].starts_with("  fade      99.00 dB (min 99.00)   blend ")) << lines[7];
    EXPECT_TRUE(lines[7].ends_with(" 0.00 ms   edges     -" + std::string(14, ' ') + "   "))
        << lines[7];
}

TEST(SceneRun, ErrorsReportTheEngineTextAndRankBelowFailures) {
    fake::FakeLog log;
    const FgtestOutcome small =
        runFgtest({"--size", "32x32", "--frames", "4"}, fake::fakeDevices(fake::blendRule(), log));
    EXPECT_EQ(small.code, 1);
    EXPECT_EQ(small.err, "frame generation failed: frame too small\n");
    EXPECT_EQ(small.out, "");

    // In "all", one scene's error does not stop the others; a failure outranks it.
    int calls = 0;
    DeviceFactory failing = [&](const std::string& gpu, bool perf) {
        if (++calls == 3) throw std::runtime_error("no GPU with Vulkan 1.2 or newer found");
        return fake::fakeDevices(fake::blendRule(), log)(gpu, perf);
    };
    const FgtestOutcome r =
        runFgtest({"--scene", "all", "--frames", "4", "--size", "160x120"}, failing);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "frame generation failed: no GPU with Vulkan 1.2 or newer found\n");
    EXPECT_EQ(r.lines().size(), 8u);  // header and seven rows

    // An error among passing scenes is the result.
    calls = 0;
    DeviceFactory oneError = [&](const std::string& gpu,
                                 bool perf) -> std::unique_ptr<GeneratorDevice> {
        static const char* order[] = {"slide", "pan",   "rotate", "zoom",
                                      "fast",  "fence", "fade",   "edges"};
        if (++calls == 1) throw std::runtime_error("boom");
        return fake::fakeDevices(fake::sceneRule(order[calls - 1], 400, 300), log)(gpu, perf);
    };
    EXPECT_EQ(runFgtest({"--scene", "all", "--frames", "4", "--size", "400x300"}, oneError).code,
              1);
}

TEST(SceneRun, OutputImagesHoldThePrintedScores) {
    TempDir dir;
    fake::FakeLog log;
    const std::string out = dir.file("a/b");
    const FgtestOutcome r =
        runFgtest({"--scene", "pan", "--frames", "4", "--size", "160x120", "-m", "3", "--out", out},
                  fake::fakeDevices(fake::blendRule(), log));
    ASSERT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.out.find("images written to " + out + "\n"), std::string::npos);
    auto read = [&](const std::string& name) {
        std::string error;
        auto image = kestrelune::test::readStoredPng(out + "/" + name, error);
        EXPECT_TRUE(image) << name << ": " << error;
        return image ? image->rgba : std::vector<std::uint8_t>();
    };
    for (const char* name : {"previous.png", "current.png", "blend-0.png", "blend-1.png"})
        EXPECT_FALSE(read(name).empty()) << name;
    // The second row (t = 0.67): generated score recomputed from the files.
    const double g = psnr(read("generated-1.png"), read("truth-1.png"));
    char cell[32];
    std::snprintf(cell, sizeof cell, "  t=0.67  %7.2f dB", g);
    EXPECT_NE(r.out.find(cell), std::string::npos) << cell << "\n" << r.out;
    EXPECT_EQ(read("truth-1.png"), renderScene({"pan", 160, 120}, 2 + 2.0 / 3));

    // An output directory that cannot be made ends the run as an error.
    kestrelune::test::writeFile(dir.file("file"), "x");
    const FgtestOutcome bad =
        runFgtest({"--frames", "4", "--size", "160x120", "--out", dir.file("file/sub")},
                  fake::fakeDevices(fake::blendRule(), log));
    EXPECT_EQ(bad.code, 1);
    EXPECT_TRUE(bad.err.starts_with("frame generation failed: ")) << bad.err;
}

TEST(SceneRun, VariedTimesAreDrawnPerFrameAndScored) {
    fake::FakeLog log;
    const FgtestOutcome two =
        runFgtest({"--varied", "--frames", "4", "--size", "160x120", "--scene", "pan"},
                  fake::fakeDevices(fake::sceneRule("pan", 160, 120), log));
    ASSERT_EQ(two.code, 0) << two.out << two.err;
    // c = (7n + 3) mod 2: one frame at n = 0 and n = 2; only n = 2 is scored.
    ASSERT_EQ(log.submittedTimes.size(), 4u);
    EXPECT_EQ(log.submittedTimes[0].size(), 1u);
    EXPECT_EQ(log.submittedTimes[1].size(), 0u);
    EXPECT_NE(two.out.find("\nvaried: 1 generated frames at arbitrary times: avg 99.00 dB (min "
                           "99.00), blend avg "),
              std::string::npos)
        << two.out;
    EXPECT_TRUE(two.out.ends_with(" dB; better than blend in 1 of 1\n\nPASS\n")) << two.out;
    EXPECT_EQ(two.out.find("quality vs."), std::string::npos);

    fake::FakeLog eight;
    const FgtestOutcome r = runFgtest({"--varied", "-m", "8", "--frames", "4", "--size", "160x120"},
                                      fake::fakeDevices(fake::blendRule(), eight));
    EXPECT_EQ(r.code, 2);
    // c = 3, 2, 1, 0 for n = 0..3: only n = 2's one frame is scored.
    EXPECT_TRUE(r.out.ends_with("better than blend in 0 of 1\n\nFAIL\n")) << r.out;
    const std::size_t counts[] = {3, 2, 1, 0};
    for (std::size_t n = 0; n < 4; ++n) {
        const auto& times = eight.submittedTimes[n];
        ASSERT_EQ(times.size(), counts[n]);
        EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
        for (float t : times)
            EXPECT_TRUE(t >= 0.05f && t <= 0.95f) << t;
    }
}

TEST(SceneRun, AllFramesDebugDepthAndBenchmark) {
    fake::FakeLog log;
    log.timed = true;
    const FgtestOutcome r = runFgtest({"--frames", "8", "--size", "160x120", "--scene", "fade",
                                       "--all-frames", "--debug", "--depth", "--bench", "12"},
                                      fake::fakeDevices(fake::sceneRule("fade", 160, 120), log));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("  frame 2 t=0.50: 99.00 dB, edges 0.00 dB\n"), std::string::npos);
    EXPECT_NE(r.out.find("  frame 7 t=0.50: "), std::string::npos);
    EXPECT_NE(r.out.find("all frames: avg 99.00 dB, min 99.00 dB over 6 generated frames\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("  profile line\n"), std::string::npos);
    // Benchmark frames 8..19; samples from frame 16: 17, 18, 19, 20 ms -> upper median 19.
    EXPECT_NE(r.out.find("GPU time for frame generation: 19.00 ms per real frame (1 generated)\n"),
              std::string::npos)
        << r.out;
    // Depth goes with the scene frames only, not with the benchmark's.
    std::vector<bool> depth(8, true);
    depth.resize(20, false);
    EXPECT_EQ(log.uploadsWithDepth, depth);
    // fade has no object edges: no edge line.
    EXPECT_EQ(r.out.find("around object edges"), std::string::npos);

    fake::FakeLog settle;
    settle.timed = true;
    const FgtestOutcome b8 = runFgtest({"--frames", "8", "--size", "160x120", "--bench", "8"},
                                       fake::fakeDevices(fake::blendRule(), settle));
    // Eight benchmark frames record nothing: the main loop's average of frames 6, 7.
    EXPECT_NE(b8.out.find("GPU time for frame generation: 7.50 ms per real frame"),
              std::string::npos)
        << b8.out;
}

TEST(SceneRun, UpperMedian) {
    EXPECT_EQ(upperMedian({}), 0);
    EXPECT_EQ(upperMedian({3}), 3);
    EXPECT_EQ(upperMedian({4, 1, 3, 2}), 3);
    EXPECT_EQ(upperMedian({5, 1, 3}), 3);
}

}  // namespace
}  // namespace kestrelune::cli
