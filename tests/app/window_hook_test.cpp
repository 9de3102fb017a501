// Click to hook as a user does it with the settings window on the test's
// Xvfb: Start is clicked, the game's window becomes the active one, and when
// the countdown ends the game gets its command, whether the window manager
// or KWin names the window, and a real Vulkan game with the layer turns
// hooked.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/config_file.h"
#include "common/hook_files.h"
#include "common/layer_install.h"
#include "common/layer_manifest.h"
#include "tests/app/app_window_process.h"
#include "tests/app/kwin_stand_in.h"
#include "tests/app/x_test_client.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_wm.h"
#include "tests/support/hook_status_files.h"
#include "tests/support/test_env.h"
#include "tests/support/test_servers.h"
#include "tests/support/vkcube_run.h"

namespace kestrelune::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Where the Start control is on the Home page the window opens on.
constexpr int kStartX = 1024;
constexpr int kStartY = 226;

class ClickToHook : public ::testing::Test {
protected:
    void SetUp() override {
        XServer::shared();
        std::filesystem::remove_all(config::configPath().parent_path());
        wm = std::make_unique<FakeWm>();
        // Nothing another case published may answer for the window manager.
        wm->removeProperty(wm->root(), "_NET_ACTIVE_WINDOW");
        wm->sync();
    }
    void TearDown() override {
        wm->removeProperty(wm->root(), "_NET_ACTIVE_WINDOW");
        wm->sync();
    }

    std::unique_ptr<FakeWm> wm;
};

TEST_F(ClickToHook, TheActiveWindowsGameGetsItsCommandWhenTheCountdownEnds) {
    // Two seconds: the countdown steps once before the query.
    constexpr auto kDelay = 2s;
    writeFile(config::configPath().string(), "hook_delay = 2\n");
    const struct {
        const char* route;
        bool kwin;
    } routes[] = {
        {"the window manager's active window", false},
        {"KWin's active window", true},
    };
    for (const auto& r : routes) {
        SCOPED_TRACE(r.route);
        ChildProcess game({"sleep", "60"});
        writeStatus(game.pid(), "game.exe");
        std::unique_ptr<KwinStandIn> kwin;
        xcb_window_t gameWindow = 0;
        if (r.kwin) {
            // No window manager answers, so only KWin can name the game.
            SessionBus::shared();
            kwin = std::make_unique<KwinStandIn>(
                "report", std::vector<std::string>{"--pid", std::to_string(game.pid()), "--class",
                                                   "game", "--caption", "The Game"});
        } else {
            gameWindow = wm->createWindow();
            wm->setCardinal(gameWindow, "_NET_WM_PID", static_cast<uint32_t>(game.pid()));
            wm->sync();
        }

        AppProcess app;
        XTestClient x;
        const xcb_window_t w = app.shownWindow(x);
        ASSERT_NE(w, 0u);
        clickAt(kStartX, kStartY);
        const auto clicked = Clock::now();
        if (gameWindow) {
            wm->setActiveWindow(gameWindow);
            wm->sync();
        }
        const std::string path = hook::commandPath(game.pid()).string();
        EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(path); }, kDelay + 3s))
            << app.err() << (kwin ? kwin->diagnostics() : "");
        const auto took = Clock::now() - clicked;
        // The press reaches the app a moment before xdotool returns.
        EXPECT_GT(took, kDelay - 200ms) << "the countdown was cut short";
        EXPECT_LT(took, kDelay + 1500ms) << "the countdown and a little";
        EXPECT_EQ(readFile(path), "active=1\nprofile=auto\nsequence=1\n");
        if (kwin) {
            const std::vector<std::string> events = kwin->events();
            EXPECT_NE(std::find(events.begin(), events.end(),
                                "report 1 org.kestrelune.Kestrelune /Probe "
                                "org.kestrelune.Kestrelune.Probe report " +
                                    std::to_string(game.pid())),
                      events.end())
                << kwin->diagnostics();
        }

        x.askToClose(w);
        EXPECT_EQ(app.wait(20s), 0);
        EXPECT_EQ(app.err(), "");
        std::filesystem::remove(path);
        wm->removeProperty(wm->root(), "_NET_ACTIVE_WINDOW");
        wm->sync();
    }
}

TEST_F(ClickToHook, ARealVulkanGameWithTheLayerTurnsHooked) {
    if (lavapipeIcd().empty()) GTEST_SKIP() << "no software GPU";
    // Click-to-hook mode: the layer is in every Vulkan program, idle until asked.
    writeFile(install::userManifestPath().string(), install::manifestText(LAYER_LIBRARY, true));
    writeFile(config::configPath().string(), "hook_delay = 1\n");
    VkcubeRun cube(GameEnv{});
    std::optional<hook::HookStatus> status;
    ASSERT_TRUE(
        waitUntil([&] { return (status = hook::readHookStatus(cube.pid())).has_value(); }, 30s))
        << "vkcube did not load the layer";
    ASSERT_FALSE(status->active);
    const xcb_window_t cubeWindow = cube.window(*wm);
    ASSERT_NE(cubeWindow, 0u);

    AppProcess app;
    XTestClient x;
    const xcb_window_t w = app.shownWindow(x);
    ASSERT_NE(w, 0u);
    clickAt(kStartX, kStartY);
    wm->setActiveWindow(cubeWindow);
    wm->sync();
    EXPECT_TRUE(waitUntil(
        [&] {
            status = hook::readHookStatus(cube.pid());
            return status && status->active;
        },
        10s))
        << app.err();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->process, "vkcube");
    EXPECT_TRUE(cube.waitForLog("kestrelune: vkcube: hooked from the app\n")) << cube.err();

    x.askToClose(w);
    EXPECT_EQ(app.wait(20s), 0);
    EXPECT_EQ(app.err(), "");
}

}  // namespace
}  // namespace kestrelune::test
