// Frame generation on a second GPU inside a real game: vkcube on lavapipe,
// which the loader is shown twice; the second listing, with a UUID of its
// own, generates the frames. The layer's log, the status file and the
// validation layer's report are what a user and a driver would see.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/config_file.h"
#include "common/hook_files.h"
#include "common/layer_install.h"
#include "common/layer_manifest.h"
#include "tests/engine/lavapipe.h"
#include "tests/support/stand_in_env.h"
#include "tests/support/test_env.h"
#include "tests/support/test_servers.h"
#include "tests/support/vkcube_run.h"

namespace kestrelune::layer {
namespace {

using Cube = kestrelune::test::VkcubeRun;
using kestrelune::test::contains;
using kestrelune::test::validationErrors;
using kestrelune::test::waitUntil;
using kestrelune::test::writeFile;

// Runs once without and once under the validation layer.
class DualGpuInAGame : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // Without lavapipe there is no GPU to list twice, so the test is skipped.
        if (quorvane::motion::test::lavapipe().uuid.empty()) GTEST_SKIP() << "no software GPU";
        // Obtains the shared X server the vkcube window needs.
        kestrelune::test::XServer::shared();
        // Installs the layer's user manifest pointing at the built library.
        writeFile(install::userManifestPath().string(), install::manifestText(LAYER_LIBRARY, true));
    }
};

TEST_P(DualGpuInAGame, TheSecondGpuGeneratesTheProfilesMultiple) {
    const bool validate = GetParam();
    // Three shown frames per rendered one, that is two generated per frame, as the log line below
    // states.
    const int m = 3;
    // The second listing's UUID, derived from lavapipe's own, picks the GPU that generates frames.
    const std::string second =
        kestrelune::test::secondGpuUuid(quorvane::motion::test::lavapipe().uuid);
    // A profile matching vkcube that sets the multiplier and the frame-generation GPU.
    writeFile(config::configPath().string(),
              "[[game]]\nname = \"Cube\"\nmatch = [\"vkcube\"]\nmultiplier = " + std::to_string(m) +
                  "\nframe_gen_gpu = \"" + second + "\"\n");
    kestrelune::test::TempDir dir;
    kestrelune::test::GameEnv env = kestrelune::test::secondGpuEnv(dir.path());
    env["KESTRELUNE"] = "1";
    env["KESTRELUNE_LOG"] = "1";
    // Puts validation in front of the layers already listed, with synchronization validation on.
    // Loader debug output shows the layer insertion checked below.
    if (validate) {
        env["VK_INSTANCE_LAYERS"] =
            "VK_LAYER_KHRONOS_validation:" + env["VK_INSTANCE_LAYERS"].value();
        env["VK_LAYER_PATH"] = env["VK_LAYER_PATH"].value() + ":/usr/share/vulkan/explicit_layer.d";
        env["VK_LAYER_ENABLES"] = "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT";
        env["VK_LOADER_DEBUG"] = "layer";
    }
    Cube cube(env);
    ASSERT_TRUE(cube.waitForLog("kestrelune: dual-GPU: game on this GPU, frame generation on "))
        << cube.err();
    EXPECT_TRUE(contains(cube.err(),
                         "kestrelune: frame generation on: 500x500, 3x (2 generated "
                         "per frame)\n"))
        << cube.err();
    // The first windows may hold the engine's start; a later one counts.
    ASSERT_TRUE(cube.waitForLog(" fps shown, 500x500", 3, std::chrono::seconds(60))) << cube.err();
    std::optional<hook::HookStatus> status;
    // Polls until output reaches 80% of m times the game's fps, for example at least 144 with fps
    // 60.
    waitUntil(
        [&] {
            status = hook::readHookStatus(cube.pid());
            return status && status->active && status->fps > 0 &&
                   status->outputFps >= 0.8 * m * status->fps;
        },
        std::chrono::seconds(30));
    ASSERT_TRUE(status) << cube.err();
    // An empty note means the status reports no problem.
    EXPECT_EQ(status->note, "") << cube.err();
    EXPECT_GE(status->outputFps, 0.8 * m * status->fps) << cube.err();
    // The upper bound allows 5% plus 0.2 over the ideal: 189.2 at 60 fps with m = 3.
    EXPECT_LE(status->outputFps, 1.05 * m * status->fps + 0.2) << cube.err();
    // A clean exit after generation ran.
    EXPECT_EQ(cube.close(), 0) << cube.err();
    EXPECT_FALSE(contains(cube.err(), "frame generation stopped")) << cube.err();
    if (validate) {
        EXPECT_TRUE(contains(cube.all(), "Insert instance layer \"VK_LAYER_KHRONOS_validation\""))
            << "the validation layer did not load";
    }
    // Checked in both runs; the plain run should report no validation errors either.
    // errors.front() is evaluated only when the check fails.
    const auto errors = validationErrors(cube.all());
    EXPECT_TRUE(errors.empty()) << errors.front();
}

// Names the two instances Plain and UnderValidation.
INSTANTIATE_TEST_SUITE_P(Layers, DualGpuInAGame, ::testing::Bool(), [](const auto& param) {
    return param.param ? std::string("UnderValidation") : std::string("Plain");
});

}  // namespace
}  // namespace kestrelune::layer
