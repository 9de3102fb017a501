// Frames shown by a second GPU inside a real game: vkcube on lavapipe listed
// twice, the second listing standing in for another GPU, with the built layer
// set to show the frames on that GPU. The log, the window's pixels, the
// game's exit and the validation layer's report are what a user and a driver
// would see.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/config_file.h"
#include "common/hook_files.h"
#include "common/layer_install.h"
#include "common/layer_manifest.h"
#include "tests/engine/lavapipe.h"
#include "tests/support/run_process.h"
#include "tests/support/stand_in_env.h"
#include "tests/support/test_env.h"
#include "tests/support/test_servers.h"
#include "tests/support/vkcube_run.h"

namespace kestrelune::layer {
namespace {

using Cube = kestrelune::test::VkcubeRun;
using kestrelune::test::contains;
using kestrelune::test::joined;
using kestrelune::test::occurrences;
using kestrelune::test::validationErrors;
using kestrelune::test::waitUntil;
using kestrelune::test::writeFile;

// Pixels of the window that are neither black nor the window's background.
std::size_t litPixels(const std::vector<std::uint8_t>& bgrx) {
    std::size_t lit = 0;
    for (std::size_t i = 0; i + 3 < bgrx.size(); i += 4)
        if (bgrx[i] > 8 || bgrx[i + 1] > 8 || bgrx[i + 2] > 8) ++lit;
    return lit;
}

struct FramesShownBySecondGpu : ::testing::TestWithParam<bool> {
    void SetUp() override {
        if (kestrelune::test::lavapipeIcd().empty() ||
            quorvane::motion::test::lavapipe().uuid.empty())
            GTEST_SKIP() << "no software GPU";
        kestrelune::test::XServer::shared();
        writeFile(install::userManifestPath().string(), install::manifestText(LAYER_LIBRARY, true));
        secondUuid = kestrelune::test::secondGpuUuid(quorvane::motion::test::lavapipe().uuid);
        writeFile(config::configPath().string(),
                  "[[game]]\nname = \"Cube\"\nmatch = [\"vkcube\"]\nmultiplier = 2\n"
                  "frame_gen_gpu = \"" +
                      secondUuid + "\"\ndisplay_on_frame_gen_gpu = true\n");
    }

    kestrelune::test::GameEnv gameEnv(const std::string& dir) const {
        kestrelune::test::GameEnv env;
        for (const auto& [name, value] : kestrelune::test::secondGpuEnv(dir))
            env[name] = value;
        env["KESTRELUNE"] = "1";
        env["KESTRELUNE_LOG"] = "1";
        if (GetParam()) {
            env["VK_INSTANCE_LAYERS"] = "VK_LAYER_KHRONOS_validation:" + *env["VK_INSTANCE_LAYERS"];
            env["VK_LAYER_PATH"] = *env["VK_LAYER_PATH"] + ":/usr/share/vulkan/explicit_layer.d";
            env["VK_LAYER_ENABLES"] = "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT";
            env["VK_LOADER_DEBUG"] = "layer";
        }
        return env;
    }

    std::string secondUuid;
};

TEST_P(FramesShownBySecondGpu, TheWindowShowsTheGameAndUnhookingRebuildsItsSwapchain) {
    const kestrelune::test::TempDir dir;
    Cube cube(gameEnv(dir.path()));
    ASSERT_TRUE(cube.waitForLog(": game renders here, frames are shown by that GPU\n", 1,
                                std::chrono::seconds(60)))
        << cube.all();
    EXPECT_TRUE(contains(cube.err(), "kestrelune: dual-GPU, display on ")) << cube.err();
    EXPECT_FALSE(contains(cube.err(), "isn't possible")) << cube.err();

    // Both the game's and the shown rate are reported once frames flow.
    ASSERT_TRUE(
        cube.waitForLog("fps shown (on the frame generation GPU)", 2, std::chrono::seconds(60)))
        << cube.err();
    std::vector<std::uint8_t> pixels;
    EXPECT_TRUE(waitUntil(
        [&] {
            pixels = cube.grab(500, 500);
            return litPixels(pixels) > 500 * 500 / 20;
        },
        std::chrono::seconds(20)))
        << "lit pixels: " << litPixels(pixels);

    // The frame generation GPU's own swapchain and presents are not the
    // game's: they are neither logged nor counted as a swapchain of the game.
    const std::string shown = cube.err();
    EXPECT_EQ(occurrences(shown, "fps shown, "), 0) << shown;
    const int ownSwapchains = occurrences(shown, "kestrelune: swapchain 500x500");

    const auto r = kestrelune::test::runProcess(
        {KESTRELUNE_CLI, "hook", "off", std::to_string(cube.pid())}, {}, {}, 60);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // Unhooked, the game gets a swapchain of its own GPU again.
    ASSERT_TRUE(cube.waitForLog("kestrelune: swapchain 500x500", ownSwapchains + 1,
                                std::chrono::seconds(30)))
        << cube.err();
    EXPECT_TRUE(cube.running()) << cube.err();
    EXPECT_EQ(cube.close(), 0) << cube.err();

    const std::string all = cube.all();
    EXPECT_FALSE(contains(all, "display on the frame generation GPU stopped")) << all;
    if (GetParam()) {
        ASSERT_TRUE(contains(all, "Insert instance layer \"VK_LAYER_KHRONOS_validation\""))
            << "the validation layer did not run";
        const auto errors = validationErrors(all);
        EXPECT_TRUE(errors.empty()) << joined(errors);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, FramesShownBySecondGpu, ::testing::Values(false, true),
                         [](const auto& run) { return run.param ? "validated" : "plain"; });

}  // namespace
}  // namespace kestrelune::layer
