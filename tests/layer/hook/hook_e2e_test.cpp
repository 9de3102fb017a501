// A running vkcube, which carries the built layer in click-to-hook mode, is
// hooked and unhooked from the built tool, as a user would do it: the status
// file, the tool's list, the layer's log and the swapchain the game rebuilds.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "common/config_file.h"
#include "common/hook_files.h"
#include "common/layer_install.h"
#include "common/layer_manifest.h"
#include "tests/support/fake_wm.h"
#include "tests/support/run_process.h"
#include "tests/support/test_env.h"
#include "tests/support/test_servers.h"
#include "tests/support/vkcube_run.h"

namespace kestrelune::layer {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kestrelune::test::contains;
using kestrelune::test::ProcessResult;
using kestrelune::test::runProcess;
using kestrelune::test::waitUntil;
using Vkcube = kestrelune::test::VkcubeRun;
using kestrelune::test::writeFile;
using Env = kestrelune::test::GameEnv;

constexpr const char* kNoSharingNote =
    "this GPU driver can't share frames (external memory/timeline semaphores missing)";
// vkcube's window and so its swapchain, on a screen without a window manager.
constexpr std::uint32_t kCubeSize = 500;

ProcessResult cli(const std::vector<std::string>& args) {
    std::vector<std::string> argv{KESTRELUNE_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, {}, {}, 60);
}

// The status file of `pid` once `accept` takes it, within `limit`.
std::optional<hook::HookStatus> waitForStatus(
    int pid, const std::function<bool(const hook::HookStatus&)>& accept,
    std::chrono::milliseconds limit) {
    std::optional<hook::HookStatus> last;
    waitUntil(
        [&] {
            last = hook::readHookStatus(pid);
            return last && accept(*last);
        },
        limit);
    return last;
}

bool statisticsLine(const std::string& line) {
    static const std::regex pattern(R"(kestrelune: [0-9]+\.[0-9] fps \(game\), [0-9]+\.[0-9] fps )"
                                    R"(shown, 500x500)");
    return std::regex_match(line, pattern);
}

int countLines(const std::string& log, const std::function<bool(const std::string&)>& match) {
    std::istringstream lines(log);
    int count = 0;
    for (std::string line; std::getline(lines, line);)
        if (match(line)) ++count;
    return count;
}

int statisticsLines(const std::string& log) {
    return countLines(log, statisticsLine);
}

// The layer's line for each swapchain it set up, hooked or idle.
int swapchainLines(const std::string& log, bool hooked) {
    static const std::regex idle(R"(kestrelune: swapchain 500x500, format [0-9]+, [0-9]+ images, )"
                                 R"(present mode [0-9]+)");
    static const std::regex active(
        R"(kestrelune: swapchain 500x500, format [0-9]+, [0-9]+ images, )"
        R"(present mode [0-9]+ \(hooked\))");
    return countLines(log, [&](const std::string& line) {
        return std::regex_match(line, hooked ? active : idle);
    });
}

struct HookedGame : ::testing::Test {
    static void SetUpTestSuite() {
        if (kestrelune::test::lavapipeIcd().empty()) GTEST_SKIP() << "no software GPU";
    }
    void SetUp() override {
        kestrelune::test::XServer::shared();
        // Click-to-hook mode: the layer is in every program, idle until asked.
        writeFile(install::userManifestPath().string(), install::manifestText(LAYER_LIBRARY, true));
        writeFile(config::configPath().string(),
                  "[[game]]\nname = \"Cube\"\nmatch = [\"vkcube\"]\nmultiplier = 3\n");
    }

    // Waits for the status file vkcube's first swapchain brings, idle.
    static hook::HookStatus idleStatus(const Vkcube& cube) {
        const auto status = waitForStatus(
            cube.pid(), [](const hook::HookStatus&) { return true; }, std::chrono::seconds(30));
        EXPECT_TRUE(status) << cube.err();
        return status.value_or(hook::HookStatus{});
    }

    // `hook on`/`hook off` of vkcube from the tool; the layer's answer
    // follows within a second.
    static void send(const Vkcube& cube, const std::string& onOff, const std::string& logLine) {
        const ProcessResult r = cli({"hook", onOff, std::to_string(cube.pid())});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, (onOff == "on" ? "hooking" : "unhooking") + std::string(" vkcube (pid ") +
                             std::to_string(cube.pid()) + ")\n");
        EXPECT_TRUE(cube.waitForLog(logLine, 1, std::chrono::seconds(1))) << cube.err();
    }

    // The hooked state once the rebuilt swapchain was made under it: only
    // swapchain creation sets the note after the hook cleared it.
    static std::optional<hook::HookStatus> hookedStatus(const Vkcube& cube) {
        return waitForStatus(
            cube.pid(),
            [](const hook::HookStatus& s) { return s.active && s.note == kNoSharingNote; },
            std::chrono::seconds(10));
    }

    static std::optional<hook::HookStatus> idleAgain(const Vkcube& cube) {
        return waitForStatus(
            cube.pid(), [](const hook::HookStatus& s) { return !s.active; },
            std::chrono::seconds(10));
    }

    static void closeAndCheckTheFilesAreGone(Vkcube& cube) {
        EXPECT_EQ(cube.close(), 0) << cube.all();
        EXPECT_FALSE(fs::exists(hook::statusPath(cube.pid())));
        EXPECT_FALSE(fs::exists(hook::commandPath(cube.pid())));
    }
};

TEST_F(HookedGame, HookedAndUnhookedFromTheToolWhileItRuns) {
    Vkcube cube(Env{});
    const hook::HookStatus idle = idleStatus(cube);
    EXPECT_EQ(idle.process, "vkcube");
    EXPECT_FALSE(idle.active);
    EXPECT_EQ(idle.profile, "");
    EXPECT_EQ(idle.width, kCubeSize);
    EXPECT_EQ(idle.height, kCubeSize);

    const std::string pid = std::to_string(cube.pid());
    ProcessResult list = cli({"hook"});
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_TRUE(std::regex_search(list.out, std::regex("  " + pid + " +vkcube +500x500 +idle")))
        << list.out;

    send(cube, "on", "kestrelune: vkcube: hooked from the app\n");
    // The profile is read and reported after the hook line, and a slow build
    // takes its time over it.
    EXPECT_TRUE(
        cube.waitForLog("kestrelune: vkcube: profile \"Cube\" (frame gen on, 3x, "
                        "flow 1.00, scaling off at 100%)\n",
                        1, std::chrono::seconds(10)))
        << cube.err();
    const auto hooked = hookedStatus(cube);
    ASSERT_TRUE(hooked && hooked->active && hooked->note == kNoSharingNote) << cube.err();
    EXPECT_EQ(hooked->profile, "Cube");
    EXPECT_EQ(hooked->width, kCubeSize);

    // The rates of a full measuring window, written while hooked.
    const auto measured = waitForStatus(
        cube.pid(), [](const hook::HookStatus& s) { return s.active && s.fps > 0; },
        std::chrono::seconds(4));
    ASSERT_TRUE(measured && measured->fps > 0) << cube.err();
    // Nothing is generated on a driver that cannot share frames.
    EXPECT_EQ(measured->outputFps, measured->fps);
    list = cli({"hook"});
    EXPECT_TRUE(
        std::regex_search(list.out, std::regex("  " + pid +
                                               " +vkcube +500x500 +hooked +profile Cube, [0-9]+ -> "
                                               "[0-9]+ fps  ! this GPU driver")))
        << list.out;

    send(cube, "off", "kestrelune: vkcube: unhooked\n");
    const auto unhooked = idleAgain(cube);
    ASSERT_TRUE(unhooked && !unhooked->active) << cube.err();
    EXPECT_EQ(unhooked->profile, "");
    EXPECT_EQ(unhooked->note, "");

    // Without KESTRELUNE_LOG the layer keeps its statistics to itself, and
    // reports only the swapchain the game rebuilt, once, after the hook.
    EXPECT_EQ(statisticsLines(cube.err()), 0) << cube.err();
    EXPECT_EQ(swapchainLines(cube.err(), false), 0) << cube.err();
    EXPECT_EQ(swapchainLines(cube.err(), true), 1) << cube.err();
    // The game's own output says why nothing is generated, once.
    EXPECT_EQ(kestrelune::test::occurrences(cube.err(),
                                            std::string("kestrelune: ") + kNoSharingNote + "\n"),
              1)
        << cube.err();
    closeAndCheckTheFilesAreGone(cube);
}

TEST_F(HookedGame, HookFocusedFindsTheWindowAndTheLogCountsOnceASecond) {
    Vkcube cube(Env{{"KESTRELUNE_LOG", "1"}});
    idleStatus(cube);
    {
        kestrelune::test::FakeWm wm;
        const xcb_window_t w = cube.window(wm);
        ASSERT_NE(w, 0u);
        wm.setActiveWindow(w);
        wm.sync();
        const ProcessResult r = cli({"hook", "focused", "0"});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "hooking vkcube (pid " + std::to_string(cube.pid()) + ")\n"))
            << r.out;
    }
    EXPECT_TRUE(
        cube.waitForLog("kestrelune: vkcube: hooked from the app\n", 1, std::chrono::seconds(1)))
        << cube.err();
    ASSERT_TRUE(hookedStatus(cube)) << cube.err();

    // One line per swapchain and second: count over a few seconds.
    const int before = statisticsLines(cube.err());
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const int lines = statisticsLines(cube.err()) - before;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(lines, static_cast<int>(seconds) - 1) << cube.err();
    EXPECT_LE(lines, static_cast<int>(seconds) + 1) << cube.err();
    // With the log on, the idle swapchain is reported too; the hook made
    // the game rebuild it once.
    EXPECT_EQ(swapchainLines(cube.err(), false), 1) << cube.err();
    EXPECT_EQ(swapchainLines(cube.err(), true), 1) << cube.err();
    closeAndCheckTheFilesAreGone(cube);
}

TEST_F(HookedGame, TheValidationLayerBelowFindsNoErrorThroughAHookAndAnUnhook) {
    Vkcube cube(Env{{"VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation"},
                    {"VK_LAYER_PATH", "/usr/share/vulkan/explicit_layer.d"},
                    {"VK_LOADER_DEBUG", "layer"}});
    idleStatus(cube);
    send(cube, "on", "kestrelune: vkcube: hooked from the app\n");
    ASSERT_TRUE(hookedStatus(cube)) << cube.err();
    // A status with rates: the statistics ran on the hooked swapchain.
    ASSERT_TRUE(waitForStatus(
        cube.pid(), [](const hook::HookStatus& s) { return s.active && s.fps > 0; },
        std::chrono::seconds(4)))
        << cube.err();
    send(cube, "off", "kestrelune: vkcube: unhooked\n");
    ASSERT_TRUE(idleAgain(cube)) << cube.err();
    closeAndCheckTheFilesAreGone(cube);
    const std::string all = cube.all();
    ASSERT_TRUE(contains(all, "Insert instance layer \"VK_LAYER_KHRONOS_validation\""))
        << "the validation layer did not run";
    EXPECT_FALSE(contains(all, "Validation Error")) << all;
    EXPECT_FALSE(contains(all, "VUID")) << all;
    EXPECT_FALSE(contains(all, "UNASSIGNED")) << all;
}

}  // namespace
}  // namespace kestrelune::layer
