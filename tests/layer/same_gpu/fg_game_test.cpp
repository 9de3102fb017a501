// Frame generation inside a real game: vkcube on lavapipe with the built
// layer and the semaphore-sharing stand-in, which gives lavapipe the shared
// timelines it lacks. The layer's log, the status file and the validation
// layer's report are what a user and a driver would see.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/config_file.h"
#include "common/hook_files.h"
#include "common/layer_install.h"
#include "common/layer_manifest.h"
#include "tests/layer/same_gpu/fg_ppm.h"
#include "tests/support/fake_wm.h"
#include "tests/support/run_process.h"
#include "tests/support/test_env.h"
#include "tests/support/test_game.h"
#include "tests/support/test_servers.h"
#include "tests/support/vkcube_run.h"

namespace kestrelune::layer {
namespace {

using Env = kestrelune::test::GameEnv;
using Cube = kestrelune::test::VkcubeRun;
using kestrelune::test::contains;
using kestrelune::test::joined;
using kestrelune::test::occurrences;
using kestrelune::test::validationErrors;
using kestrelune::test::waitUntil;
using kestrelune::test::writeFile;

// The stand-in below the layer; with `validate`, the Khronos validation
// layer between the two, synchronization validation on.
Env sharingEnv(bool validate) {
    Env env{{"VK_LAYER_PATH",
             std::string(SEMAPHORE_FD_LAYER_DIR) + ":/usr/share/vulkan/explicit_layer.d"},
            {"VK_INSTANCE_LAYERS", SEMAPHORE_FD_LAYER_NAME},
            {"KESTRELUNE_LOG", "1"}};
    if (validate) {
        env["VK_INSTANCE_LAYERS"] =
            std::string("VK_LAYER_KHRONOS_validation:") + SEMAPHORE_FD_LAYER_NAME;
        env["VK_LAYER_ENABLES"] = "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT";
        env["VK_LOADER_DEBUG"] = "layer";
    }
    return env;
}

// A status written after a full measuring window of the running generator.
std::optional<hook::HookStatus> measuredStatus(const Cube& cube) {
    std::optional<hook::HookStatus> status;
    waitUntil(
        [&] {
            status = hook::readHookStatus(cube.pid());
            return status && status->active && status->fps > 0 && status->outputFps > 0;
        },
        std::chrono::seconds(20));
    return status;
}

// Game and shown rates of the per-second log lines, in order.
std::vector<std::pair<double, double>> rateLines(const std::string& log) {
    static const std::regex line(
        R"(kestrelune: ([0-9]+\.[0-9]) fps \(game\), ([0-9]+\.[0-9]) fps shown, 500x500)");
    std::vector<std::pair<double, double>> rates;
    std::istringstream lines(log);
    std::smatch m;
    for (std::string text; std::getline(lines, text);)
        if (std::regex_match(text, m, line)) rates.emplace_back(std::stod(m[1]), std::stod(m[2]));
    return rates;
}

// The rate lines of the windows after the one in which generated frames
// were first shown: the windows up to it may hold the game's and the
// engine's start, however long that takes on a busy machine.
std::vector<std::pair<double, double>> afterStartUp(
    const std::vector<std::pair<double, double>>& rates) {
    const auto started =
        std::find_if(rates.begin(), rates.end(), [](const auto& r) { return r.second > r.first; });
    if (started == rates.end()) return {};
    return {started + 1, rates.end()};
}

// Waits until `count` windows after the start-up have been logged and
// returns them (fewer when the game stopped or no frame was generated).
std::vector<std::pair<double, double>> steadyRates(const Cube& cube, std::size_t count) {
    std::vector<std::pair<double, double>> rates;
    waitUntil(
        [&] {
            rates = afterStartUp(rateLines(cube.err()));
            return rates.size() >= count || !cube.running();
        },
        std::chrono::seconds(120));
    return rates;
}

struct FrameGenerationInAGame : ::testing::Test {
    static void SetUpTestSuite() {
        if (kestrelune::test::lavapipeIcd().empty()) GTEST_SKIP() << "no software GPU";
    }
    void SetUp() override {
        kestrelune::test::XServer::shared();
        // Click-to-hook mode: KESTRELUNE=1 hooks from the start.
        writeFile(install::userManifestPath().string(), install::manifestText(LAYER_LIBRARY, true));
    }
    static void profiles(const std::string& text) {
        writeFile(config::configPath().string(), text);
    }
    static void hookCommand(const Cube& cube, const std::vector<std::string>& args) {
        std::vector<std::string> argv{KESTRELUNE_CLI, "hook"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.begin() + 3, std::to_string(cube.pid()));
        const auto r = kestrelune::test::runProcess(argv, {}, {}, 60);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    }
};

TEST_F(FrameGenerationInAGame, ShowsTheProfilesMultipleOfTheGamesFrames) {
    const std::string gpuNotHere = "00000000000000000000000000000000";
    struct Case {
        int multiplier;
        std::string frameGenGpu;
    };
    for (const Case& c : {Case{2, ""}, Case{3, ""}, Case{2, gpuNotHere}}) {
        const int m = c.multiplier;
        SCOPED_TRACE(std::to_string(m) + "x " + c.frameGenGpu);
        profiles("[[game]]\nname = \"Cube\"\nmatch = [\"vkcube\"]\nmultiplier = " +
                 std::to_string(m) + "\nframe_gen_gpu = \"" + c.frameGenGpu + "\"\n");
        Env env = sharingEnv(false);
        env["KESTRELUNE"] = "1";
        Cube cube(env);
        const std::string on = "kestrelune: frame generation on: 500x500, " + std::to_string(m) +
                               "x (" + std::to_string(m - 1) + " generated per frame)\n";
        ASSERT_TRUE(cube.waitForLog(on)) << cube.err();
        EXPECT_TRUE(contains(cube.err(), "kestrelune: frame generation engine on ")) << cube.err();
        EXPECT_TRUE(contains(cube.err(),
                             "kestrelune: pacing: fixed with V-Sync, present timing unavailable\n"))
            << cube.err();
        const auto rates = steadyRates(cube, 2);
        ASSERT_GE(rates.size(), 2u) << cube.err();
        for (const auto& [game, shown] : rates) {
            EXPECT_GE(shown, 0.8 * m * game) << cube.err();
            EXPECT_LE(shown, 1.05 * m * game + 0.2) << cube.err();
        }
        const auto status = measuredStatus(cube);
        ASSERT_TRUE(status) << cube.err();
        EXPECT_GE(status->outputFps, 0.8 * m * status->fps);
        if (c.frameGenGpu.empty()) {
            EXPECT_EQ(status->note, "");
        } else {
            // Which of the two depends on whether the driver can make a
            // dual-GPU engine device on the one GPU it has.
            EXPECT_TRUE(
                status->note ==
                    "the selected frame generation GPU was not found; using the game's GPU" ||
                std::regex_match(status->note,
                                 std::regex(R"(the selected frame generation GPU can't be used )"
                                            R"(\(.+\); using the game's GPU)")))
                << status->note;
        }
        EXPECT_EQ(cube.close(), 0) << cube.err();
    }
}

// The frame named by KESTRELUNE_DUMP_FRAME is written as files into a
// directory that did not exist: the two real frames and each generated one,
// which is neither of them.
TEST_F(FrameGenerationInAGame, DumpsTheNamedFramesImagesIntoANewDirectory) {
    profiles("[[game]]\nname = \"Cube\"\nmatch = [\"vkcube\"]\nmultiplier = 3\n");
    kestrelune::test::TempDir dir;
    const std::string dumps = dir.file("dumps/cube");
    Env env = sharingEnv(false);
    env["KESTRELUNE"] = "1";
    env["KESTRELUNE_DUMP"] = dumps;
    env["KESTRELUNE_DUMP_FRAME"] = "10";
    Cube cube(env);
    ASSERT_TRUE(cube.waitForLog("kestrelune: dumped frame 10 to " + dumps + "\n")) << cube.err();
    EXPECT_EQ(cube.close(), 0) << cube.err();
    EXPECT_EQ(occurrences(cube.err(), "dumped frame"), 1) << cube.err();
    EXPECT_FALSE(contains(cube.err(), "could not write")) << cube.err();

    std::map<std::string, PpmImage> images;
    for (const char* name : {"previous", "generated-0", "generated-1", "current"}) {
        const auto image = readPpm(dumps + "/" + name + ".ppm");
        ASSERT_TRUE(image) << name;
        EXPECT_EQ(image->width, 500u) << name;
        EXPECT_EQ(image->height, 500u) << name;
        images[name] = *image;
    }
    EXPECT_FALSE(std::filesystem::exists(dumps + "/generated-2.ppm"));
    EXPECT_FALSE(std::filesystem::exists(dumps + "/depth.ppm")) << "depth tracking is off";
    // The cube turns between real frames; a generated frame that repeats one
    // of them, or is blank, would be no interpolation.
    const std::size_t moved = differingPixels(images["previous"], images["current"]);
    EXPECT_GT(moved, 1000u);
    for (const char* name : {"generated-0", "generated-1"}) {
        const std::size_t fromPrevious = differingPixels(images[name], images["previous"]);
        EXPECT_GT(fromPrevious, moved / 10) << name;
        EXPECT_GT(differingPixels(images[name], images["current"]), moved / 10) << name;
        // Only the cube moves: a blank or scrambled frame would differ almost
        // everywhere, the background included.
        EXPECT_LT(fromPrevious, 500u * 500u / 2) << name;
    }
}

// vkcube records its command buffers once, before its first present: its
// 16-bit depth buffer is seen in use for the first frame only, and the frames
// after it go without depth (mode none) while generation goes on. The depth
// copy runs under the validation layer.
TEST_F(FrameGenerationInAGame, FindsTheGamesDepthBufferAndKeepsGenerating) {
    profiles("[[game]]\nname = \"Cube\"\nmatch = [\"vkcube\"]\nmultiplier = 2\n");
    Env env = sharingEnv(true);
    env["KESTRELUNE"] = "1";
    env["KESTRELUNE_DEPTH"] = "1";
    Cube cube(env);
    const auto rates = steadyRates(cube, 2);
    const std::string log = cube.err();
    ASSERT_GE(rates.size(), 2u) << log;
    EXPECT_EQ(occurrences(log, "kestrelune: depth buffer found (standard Z)\n"), 1) << log;
    EXPECT_EQ(occurrences(log, "kestrelune: depth buffer not found\n"), 1) << log;
    EXPECT_FALSE(contains(log, "16-bit depth can't be converted")) << log;
    for (const auto& [game, shown] : rates)
        EXPECT_GE(shown, 1.6 * game) << log;
    EXPECT_EQ(cube.close(), 0) << cube.err();
    const std::string all = cube.all();
    EXPECT_FALSE(contains(all, "frame generation stopped")) << all;
    ASSERT_TRUE(contains(all, "Insert instance layer \"VK_LAYER_KHRONOS_validation\""))
        << "the validation layer did not run";
    const auto errors = validationErrors(all);
    EXPECT_TRUE(errors.empty()) << joined(errors);
}

// The bar of a dumped frame in its middle row: its first white column and
// the mean column of its white pixels; -1 for both when there is none.
struct BarSpan {
    double left = -1;
    double centre = -1;
};
BarSpan barSpan(const PpmImage& image) {
    BarSpan bar;
    double sum = 0;
    int count = 0;
    for (std::uint32_t x = 0; x < image.width; ++x)
        if (image.at(x, image.height / 2)[1] > 127) {
            if (count == 0) bar.left = x;
            sum += x;
            ++count;
        }
    if (count) bar.centre = sum / count;
    return bar;
}

// Our own game moves a bar a fixed step per real frame: the dumped
// generated frames show it between the two real frames and in order, so the
// frames shown in between are the engine's interpolations, not copies.
TEST_F(FrameGenerationInAGame, GeneratedFramesPutAMovingBarBetweenTheRealOnesInOrder) {
    profiles("[[game]]\nname = \"Bar\"\nmatch = [\"fg_bar_game\"]\nmultiplier = 3\n");
    kestrelune::test::TempDir dir;
    const std::string dumps = dir.file("dumps");
    Env env = sharingEnv(false);
    env["KESTRELUNE"] = "1";
    env["KESTRELUNE_DUMP"] = dumps;
    env["KESTRELUNE_DUMP_FRAME"] = "10";
    const auto r = kestrelune::test::runProcess({FG_BAR_GAME, "12"}, env, {}, 120);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_TRUE(contains(r.err, "kestrelune: dumped frame 10 to " + dumps + "\n")) << r.err;

    std::vector<BarSpan> bars;
    for (const char* name : {"previous", "generated-0", "generated-1", "current"}) {
        const auto image = readPpm(dumps + "/" + name + ".ppm");
        ASSERT_TRUE(image) << name;
        bars.push_back(barSpan(*image));
    }
    // The real frames are the game's frames 9 and 10, unchanged.
    const double half = test::TestGame::barWidth / 2.0 - 0.5;
    EXPECT_DOUBLE_EQ(bars[0].left, test::barPosition(9));
    EXPECT_DOUBLE_EQ(bars[0].centre, test::barPosition(9) + half);
    EXPECT_DOUBLE_EQ(bars[3].left, test::barPosition(10));
    EXPECT_DOUBLE_EQ(bars[3].centre, test::barPosition(10) + half);
    // Each generated bar lies strictly between, the later one further on:
    // its trailing edge and its middle alike.
    for (std::size_t i = 1; i < bars.size(); ++i) {
        EXPECT_LT(bars[i - 1].left, bars[i].left) << i;
        EXPECT_LT(bars[i - 1].centre, bars[i].centre) << i;
    }
}

// Our own game re-records its depth pass every frame, as most games do: a
// 16-bit depth buffer, the bar nearer than the rest. The generated frames of
// the dumped frame were made with that depth converted to the engine's
// floats, which the dump shows normalised: the bar nearest (0), the rest
// farthest (255). The depth copy runs under the validation layer.
TEST_F(FrameGenerationInAGame, GeneratedFramesGetTheGamesSixteenBitDepthConverted) {
    profiles("[[game]]\nname = \"Bar\"\nmatch = [\"fg_bar_game\"]\nmultiplier = 2\n");
    kestrelune::test::TempDir dir;
    const std::string dumps = dir.file("dumps");
    Env env = sharingEnv(true);
    env["KESTRELUNE"] = "1";
    env["KESTRELUNE_DEPTH"] = "1";
    env["KESTRELUNE_DUMP"] = dumps;
    env["KESTRELUNE_DUMP_FRAME"] = "10";
    const auto r = kestrelune::test::runProcess({FG_BAR_GAME, "12", "depth"}, env, {}, 120);
    const std::string all = r.out + r.err;
    ASSERT_EQ(r.exitCode, 0) << all;
    ASSERT_TRUE(contains(r.err, "kestrelune: dumped frame 10 to " + dumps + "\n")) << r.err;
    EXPECT_EQ(occurrences(r.err, "kestrelune: depth buffer found (standard Z)\n"), 1) << r.err;
    EXPECT_FALSE(contains(r.err, "depth buffer not found")) << r.err;
    EXPECT_FALSE(contains(r.err, "16-bit depth can't be converted")) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dumps + "/generated-0.ppm"));

    const auto depth = readPpm(dumps + "/depth.ppm");
    ASSERT_TRUE(depth);
    const std::uint32_t left = test::barPosition(10);
    const std::uint32_t right = left + test::TestGame::barWidth;
    int wrong = 0;
    std::string first;
    for (std::uint32_t y = 0; y < depth->height; ++y)
        for (std::uint32_t x = 0; x < depth->width; ++x) {
            const int want = x >= left && x < right ? 0 : 255;
            const int got = depth->at(x, y)[0];
            if (got != want && wrong++ == 0)
                first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                        std::to_string(got) + ", not " + std::to_string(want);
        }
    EXPECT_EQ(wrong, 0) << first;

    ASSERT_TRUE(contains(all, "Insert instance layer \"VK_LAYER_KHRONOS_validation\""))
        << "the validation layer did not run";
    const auto errors = validationErrors(all);
    EXPECT_TRUE(errors.empty()) << joined(errors);
    EXPECT_FALSE(contains(all, "frame generation stopped")) << all;
}

// The game renders at half the window's size; each frame is scaled up
// first and the frames in between are generated from the scaled ones, with
// the validation layer watching both.
TEST_F(FrameGenerationInAGame, GeneratesFromUpscaledFramesUnderValidation) {
    profiles(
        "[[game]]\nname = \"Cube\"\nmatch = [\"vkcube\"]\nmultiplier = 2\n"
        "scaling = \"fsr1\"\nrender_scale = 0.5\n");
    Env env = sharingEnv(true);
    env["KESTRELUNE"] = "1";
    Cube cube(env);
    ASSERT_TRUE(cube.waitForLog("kestrelune: upscaling 250x250 -> 500x500 (fsr1)\n")) << cube.err();
    ASSERT_TRUE(
        cube.waitForLog("kestrelune: frame generation on: 500x500, 2x (1 generated per frame)\n"))
        << cube.err();
    const auto rates = steadyRates(cube, 2);
    ASSERT_GE(rates.size(), 2u) << cube.err();
    for (const auto& [game, shown] : rates)
        EXPECT_GE(shown, 1.6 * game) << cube.err();
    EXPECT_EQ(cube.close(), 0) << cube.err();

    const std::string all = cube.all();
    ASSERT_TRUE(contains(all, "Insert instance layer \"VK_LAYER_KHRONOS_validation\""))
        << "the validation layer did not run";
    const auto errors = validationErrors(all);
    EXPECT_TRUE(errors.empty()) << joined(errors);
    EXPECT_FALSE(contains(all, "upscaling failed")) << all;
    EXPECT_FALSE(contains(all, "frame generation could not start")) << all;
    EXPECT_FALSE(contains(all, "frame generation stopped")) << all;
}

// Hooked, unhooked, hooked again, switched to a profile in performance mode
// and resized ten times, under the validation layer: the generator is
// rebuilt each time, nothing hangs and the driver sees no misuse.
TEST_F(FrameGenerationInAGame, SurvivesHooksProfileSwitchesAndResizesUnderValidation) {
    profiles(
        "[[game]]\nname = \"Cube\"\nmatch = [\"vkcube\"]\nmultiplier = 2\n"
        "[[game]]\nname = \"Fast\"\nmatch = [\"no such game\"]\nmultiplier = 3\n"
        "performance_mode = true\n");
    Cube cube(sharingEnv(true));
    ASSERT_TRUE(waitUntil([&] { return hook::readHookStatus(cube.pid()).has_value(); },
                          std::chrono::seconds(30)))
        << cube.all();
    const std::string on2 = "kestrelune: frame generation on: 500x500, 2x (1 generated per frame)";

    hookCommand(cube, {"on"});
    ASSERT_TRUE(cube.waitForLog(on2, 1)) << cube.err();
    ASSERT_TRUE(measuredStatus(cube)) << cube.err();

    hookCommand(cube, {"off"});
    ASSERT_TRUE(cube.waitForLog("kestrelune: vkcube: unhooked")) << cube.err();
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto s = hook::readHookStatus(cube.pid());
            return s && !s->active;
        },
        std::chrono::seconds(10)));

    hookCommand(cube, {"on"});
    ASSERT_TRUE(cube.waitForLog(on2, 2)) << cube.err();

    hookCommand(cube, {"on", "Fast"});
    ASSERT_TRUE(
        cube.waitForLog("kestrelune: frame generation on: 500x500, 3x (2 generated per "
                        "frame)"))
        << cube.err();
    EXPECT_TRUE(contains(cube.err(), "(performance mode)\n")) << cube.err();

    {
        kestrelune::test::FakeWm wm;
        const xcb_window_t w = cube.window(wm);
        ASSERT_NE(w, 0u);
        // Each size is resized to only once the game has its swapchain for
        // the size before: an X11 surface allows exactly the window's current
        // size, so a resize between the game's size query and its swapchain
        // creation would be the game's own misuse, not the layer's.
        for (int i = 0; i < 10; ++i) {
            const std::string side = std::to_string(i % 2 ? 200 : 160 + 8 * i);
            const std::string created = "kestrelune: swapchain " + side + "x" + side + ",";
            const int before = occurrences(cube.err(), created);
            const auto r = kestrelune::test::runProcess(
                {"xdotool", "windowsize", std::to_string(w), side, side}, {}, {}, 30);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            ASSERT_TRUE(waitUntil([&] { return occurrences(cube.err(), created) > before; },
                                  std::chrono::seconds(30)))
                << cube.err();
            ASSERT_TRUE(cube.running()) << cube.err();
        }
    }
    // The last size gets a generator of its own.
    EXPECT_TRUE(cube.waitForLog("kestrelune: frame generation on: 200x200, 3x")) << cube.err();
    EXPECT_EQ(cube.close(), 0) << cube.err();

    const std::string all = cube.all();
    ASSERT_TRUE(contains(all, "Insert instance layer \"VK_LAYER_KHRONOS_validation\""))
        << "the validation layer did not run";
    const auto errors = validationErrors(all);
    EXPECT_TRUE(errors.empty()) << joined(errors);
    EXPECT_FALSE(contains(all, "frame generation could not start")) << all;
    EXPECT_FALSE(contains(all, "frame generation stopped")) << all;
}

}  // namespace
}  // namespace kestrelune::layer
