// vkcube with the built layer and a profile that scales: the game renders at
// half the window's size, and the window's pixels, read back from the X
// server, show what each scaling mode made of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/config_file.h"
#include "common/layer_install.h"
#include "common/layer_manifest.h"
#include "tests/support/run_process.h"
#include "tests/support/test_env.h"
#include "tests/support/test_servers.h"
#include "tests/support/vkcube_run.h"

namespace kestrelune::layer {
namespace {

using Env = kestrelune::test::GameEnv;
using Cube = kestrelune::test::VkcubeRun;

constexpr std::uint32_t kWindow = 500;  // vkcube's window on a screen without a window manager

// The window's pixels as the X server holds them: blue, green, red, pad.
struct Capture {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> bytes;
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
        return &bytes[(y * width + x) * 4];
    }
    int green(std::uint32_t x, std::uint32_t y) const { return at(x, y)[1]; }
    bool same(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) const {
        return std::equal(at(x0, y0), at(x0, y0) + 3, at(x1, y1));
    }
};

bool allBlack(const Capture& c) {
    for (std::size_t i = 0; i < c.bytes.size(); i += 4)
        if (c.bytes[i] || c.bytes[i + 1] || c.bytes[i + 2]) return false;
    return true;
}

Capture grab(const kestrelune::test::VkcubeRun& cube) {
    Capture c;
    c.bytes = cube.grab(kWindow, kWindow);
    if (!c.bytes.empty()) c.width = c.height = kWindow;
    return c;
}

// The window's contents once the game has drawn into it: the first frames of
// a scaling that compiles its shaders cold take seconds.
Capture capture(const kestrelune::test::VkcubeRun& cube) {
    Capture shown;
    kestrelune::test::waitUntil(
        [&] {
            shown = grab(cube);
            return !shown.bytes.empty() && !allBlack(shown);
        },
        std::chrono::seconds(20));
    // A few frames more, so the capture is of the running scaling.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return grab(cube);
}

// Pixels of an aligned 2x2 block that differ from its top-left one.
int unevenBlockPixels(const Capture& c) {
    int uneven = 0;
    for (std::uint32_t y = 0; y + 1 < c.height; y += 2)
        for (std::uint32_t x = 0; x + 1 < c.width; x += 2)
            for (auto [dx, dy] : {std::pair{1u, 0u}, {0u, 1u}, {1u, 1u}})
                if (!c.same(x, y, x + dx, y + dy)) ++uneven;
    return uneven;
}

// How steep the steepest edges are: a high percentile of the differences
// between horizontal neighbours (green), which a blur halves.
int edgeSteepness(const Capture& c) {
    std::vector<int> steps;
    for (std::uint32_t y = 0; y < c.height; ++y)
        for (std::uint32_t x = 0; x + 1 < c.width; ++x)
            steps.push_back(std::abs(c.green(x + 1, y) - c.green(x, y)));
    const std::size_t rank = steps.size() * 998 / 1000;
    std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(rank), steps.end());
    return steps[rank];
}

struct ScaledCube : ::testing::Test {
    static void SetUpTestSuite() {
        if (kestrelune::test::lavapipeIcd().empty()) GTEST_SKIP() << "no software GPU";
    }
    void SetUp() override {
        kestrelune::test::XServer::shared();
        kestrelune::test::writeFile(install::userManifestPath().string(),
                                    install::manifestText(LAYER_LIBRARY, true));
    }

    // Runs vkcube hooked from its start under a profile of `mode` at half
    // size, waits for the layer's line and returns the window's pixels.
    static Capture run(const std::string& mode, const Env& extra = {}, std::string* log = nullptr) {
        kestrelune::test::writeFile(config::configPath().string(),
                                    "[[game]]\nname = \"Cube\"\nmatch = [\"vkcube\"]\n"
                                    "frame_gen = false\nscaling = \"" +
                                        mode + "\"\nrender_scale = 0.5\nsharpness = 1.0\n");
        Env env{{"KESTRELUNE", "1"}};
        env.insert(extra.begin(), extra.end());
        Cube cube(env);
        const std::string line = "kestrelune: upscaling 250x250 -> 500x500 (" + mode + ")\n";
        EXPECT_TRUE(cube.waitForLog(line)) << cube.all();
        const Capture shown = capture(cube);
        EXPECT_EQ(cube.close(), 0) << cube.all();
        EXPECT_EQ(shown.width, kWindow) << cube.all();
        EXPECT_EQ(cube.all().find("upscaling failed"), std::string::npos) << cube.all();
        if (log) *log = cube.all();
        return shown;
    }
};

TEST_F(ScaledCube, IntegerAndNearestShowEachRenderedPixelAsA2x2Block) {
    for (const char* mode : {"integer", "nearest"}) {
        const Capture shown = run(mode);
        ASSERT_FALSE(shown.bytes.empty()) << mode;
        EXPECT_FALSE(allBlack(shown)) << mode;
        EXPECT_EQ(unevenBlockPixels(shown), 0) << mode;
    }
}

TEST_F(ScaledCube, BilinearBlendsInsideTheBlocksAndFsrKeepsEdgesSteeper) {
    const Capture bilinear = run("bilinear");
    ASSERT_FALSE(bilinear.bytes.empty());
    // A blend makes neighbours inside a block differ wherever the picture
    // changes; the cube fills a good part of the window.
    EXPECT_GT(unevenBlockPixels(bilinear), 5000);

    std::string log;
    const Capture fsr = run("fsr1",
                            {{"VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation"},
                             {"VK_LAYER_PATH", "/usr/share/vulkan/explicit_layer.d"},
                             {"VK_LOADER_DEBUG", "layer"}},
                            &log);
    ASSERT_FALSE(fsr.bytes.empty());
    EXPECT_FALSE(allBlack(fsr));
    EXPECT_GT(unevenBlockPixels(fsr), 5000) << "FSR is not a plain blit";
    EXPECT_GT(edgeSteepness(fsr), edgeSteepness(bilinear));
    ASSERT_NE(log.find("Insert instance layer \"VK_LAYER_KHRONOS_validation\""), std::string::npos)
        << "the validation layer did not run";
    EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
    EXPECT_EQ(log.find("VUID"), std::string::npos) << log;
}

}  // namespace
}  // namespace kestrelune::layer
