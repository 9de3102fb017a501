// `kestrelune-cli fgtest` as a user runs it, on the software GPU. These runs
// check the paths and the report, not the engine's quality (the quality
// tests judge that at the default size).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cli/bench/metrics.h"
#include "cli/usage.h"
#include "tests/support/png_read.h"
#include "tests/support/run_process.h"
#include "tests/support/test_env.h"

namespace kestrelune::cli {
namespace {

using kestrelune::test::ProcessResult;
using kestrelune::test::runProcess;
using kestrelune::test::TempDir;

// Runs the lookup script once per process and caches its output without trailing newlines; a
// failing script leaves an empty string, which then makes REQUIRE_LAVAPIPE skip.
const std::string& lavapipeUuid() {
    static const std::string uuid = [] {
        ProcessResult r = runProcess({LAVAPIPE_UUID_SCRIPT});
        std::string s = r.out;
        while (!s.empty() && s.back() == '\n')
            s.pop_back();
        return r.exitCode == 0 ? s : std::string();
    }();
    return uuid;
}

// Prepends the CLI binary and the fgtest subcommand to the caller's arguments.
ProcessResult fgtest(std::vector<std::string> args) {
    args.insert(args.begin(), {KESTRELUNE_CLI, "fgtest"});
    return runProcess(args, {}, {}, 280);
}

// Skips the test unless the cached UUID has exactly 32 characters, so the GPU runs below happen
// only where the script found the software device.
#define REQUIRE_LAVAPIPE() \
    if (lavapipeUuid().size() != 32) GTEST_SKIP() << "lavapipe not found by vulkaninfo"

TEST(FgtestTool, WithoutGpuChoiceTheEngineFindsNoUsableGpu) {
    // lavapipe is a CPU device, which the engine never picks by itself.
    const ProcessResult r = fgtest({});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "frame generation failed: no GPU with Vulkan 1.2 or newer found\n");
    EXPECT_EQ(r.out, "");
}

TEST(FgtestTool, UnknownOptionShowsUsage) {
    // --fast is not an fgtest option, so the run ends with exit code 1 and the usage text on
    // stdout.
    const ProcessResult r = fgtest({"--scene", "pan", "--fast"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, usageText());
}

TEST(FgtestTool, LavapipeUuidIsThirtyTwoHexDigits) {
    REQUIRE_LAVAPIPE();
    // Only lowercase hex digits are allowed, because the UUID is passed back verbatim through
    // --gpu.
    EXPECT_EQ(lavapipeUuid().find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(FgtestTool, FrameSizeBeyondTheGpuIsRefused) {
    REQUIRE_LAVAPIPE();
    // Past the GPU's largest image, and past what a 32-bit driver field holds.
    for (const std::string size : {"16385x64", "2147483648x64"}) {
        const ProcessResult r = fgtest({"--gpu", lavapipeUuid(), "--frames", "2", "--size", size});
        EXPECT_EQ(r.exitCode, 1) << size << "\n" << r.out << r.err;
        EXPECT_TRUE(r.err.starts_with("frame generation failed: ")) << r.err;
        EXPECT_NE(r.err.find(" can't use frame size " + size +
                             " for frame generation (largest image side "),
                  std::string::npos)
            << r.err;
    }
}

TEST(FgtestTool, SceneRunWritesImagesThatHoldThePrintedScore) {
    REQUIRE_LAVAPIPE();
    TempDir dir;
    const std::string out = dir.file("images");
    const ProcessResult r = fgtest({"--gpu", lavapipeUuid(), "--scene", "pan", "--size", "320x180",
                                    "--frames", "4", "--depth", "--bench", "10", "--out", out});
    // Both 0 (pass) and 2 (fail) are accepted, since this test checks the report and the files
    // rather than quality on the software GPU.
    ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 2) << r.out << r.err;
    EXPECT_TRUE(r.out.starts_with("GPU llvmpipe")) << r.out;
    EXPECT_NE(r.out.find("images written to " + out + "\n"), std::string::npos);
    std::string error;
    auto generated = kestrelune::test::readStoredPng(out + "/generated-0.png", error);
    auto truth = kestrelune::test::readStoredPng(out + "/truth-0.png", error);
    ASSERT_TRUE(generated && truth) << error;
    char row[64];
    // Rebuilds the first table row from the stored PNGs in the report's own %7.2f format, so a
    // score of 99 appears as "  99.00".
    std::snprintf(row, sizeof row, "  t=0.50  %7.2f dB", psnr(generated->rgba, truth->rgba));
    EXPECT_NE(r.out.find(row), std::string::npos) << row << "\n" << r.out;
    EXPECT_TRUE(r.out.ends_with(
        r.exitCode == 0 ? "\nPASS: generated frames beat blending and repeating\n"
                        : "\nFAIL: generated frames are not better than blending/repeating\n"));
}

TEST(FgtestTool, AStillPictureIsATieAtPerfectionAndPasses) {
    REQUIRE_LAVAPIPE();
    // The sliding square lies outside a 320x180 picture: nothing moves.
    const ProcessResult r =
        fgtest({"--gpu", lavapipeUuid(), "--scene", "slide", "--size", "320x180", "--frames", "4"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\n  t=0.50    99.00 dB     99.00 dB      99.00 dB    (99.00 dB)\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(r.out.ends_with("\nPASS: generated frames beat blending and repeating\n"));
}

TEST(FgtestTool, VariedTimes) {
    REQUIRE_LAVAPIPE();
    const ProcessResult r = fgtest({"--gpu", lavapipeUuid(), "--scene", "pan", "--size", "320x180",
                                    "--frames", "4", "-m", "3", "--varied"});
    ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 2) << r.out << r.err;
    // c = (7n + 3) mod 3 is 2 for n = 2 and 0 for n = 3: two frames scored.
    EXPECT_NE(r.out.find("\nvaried: 2 generated frames at arbitrary times: "), std::string::npos)
        << r.out;
    EXPECT_TRUE(r.out.ends_with(r.exitCode == 0 ? "\n\nPASS\n" : "\n\nFAIL\n")) << r.out;
}

TEST(FgtestTool, SavedClipIsScored) {
    REQUIRE_LAVAPIPE();
    TempDir dir;
    const std::string clip = dir.file("pan.ksclip");
    const ProcessResult saved =
        fgtest({"--save-clip", clip, "--scene", "pan", "--size", "320x180", "--frames", "4"});
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    EXPECT_EQ(saved.out, "wrote " + clip + ": scene pan, 9 frames (2 per real frame)\n");
    // The clip is scored on its own, without the scene or size options, which come from the
    // recorded file.
    const ProcessResult r = fgtest({"--gpu", lavapipeUuid(), "--clip", clip});
    ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 2) << r.out << r.err;
    EXPECT_TRUE(
        r.out.starts_with("Quorvane Motion on recorded clips, 2x (keep every 2nd frame, "
                          "regenerate the rest at their recorded times), flow 1.00\n"));
    // Nine frames kept as 0, 2, ..., 8: four regenerated, 10 ms apart.
    EXPECT_NE(r.out.find("  pan.ksclip" + std::string(24, ' ') + "        4 "), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("    100.0\n"), std::string::npos);
    EXPECT_TRUE(r.out.ends_with(r.exitCode == 0
                                    ? "\nPASS: generated frames beat blending on every clip\n"
                                    : "\nFAIL: not better than blending on every clip\n"));
}

}  // namespace
}  // namespace kestrelune::cli
