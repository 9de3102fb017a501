// `hook focused` on an X server of the test's own, a stand-in window
// manager naming the active window and its owner.
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/hook_files.h"
#include "tests/cli/commands/cli_fixtures.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_wm.h"
#include "tests/support/hook_status_files.h"
#include "tests/support/test_servers.h"

namespace kestrelune::test {
namespace {

void showGameWindow(FakeWm& wm, int ownerPid) {
    const xcb_window_t w = wm.createWindow();
    wm.setCardinal(w, "_NET_WM_PID", static_cast<uint32_t>(ownerPid));
    wm.setString(w, "_NET_WM_NAME", "UTF8_STRING", "Game – Window");
    wm.setString(w, "WM_CLASS", "STRING", std::string("game\0Game\0", 10));
    wm.setActiveWindow(w);
    wm.sync();
}

class CliHookFocused : public ::testing::Test {
protected:
    CliHookFocused() { XServer::shared(); }
};

TEST_F(CliHookFocused, HooksTheLayerProcessBehindTheWindow) {
    // A launcher that owns the game's window and started the process that
    // carries the layer, as a game launcher or wrapper does.
    ReadySignal ready;
    ChildProcess launcher([&ready] {
        FakeWm wm;
        showGameWindow(wm, static_cast<int>(::getpid()));
        // In the launcher's own process group, which the test kills whole.
        if (::fork() == 0) execOrExit({"sleep", "30"});
        ready.signal();
        ::pause();
    });
    ASSERT_TRUE(ready.wait());
    const int game = launcher.waitForChild();
    ASSERT_GT(game, 0);
    writeStatus(game, "sleep");

    const ProcessResult r = runCli({"hook", "focused", "0"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "\nfocused: \"Game – Window\" (Game, pid " + std::to_string(launcher.pid()) +
                         ")\nhooking sleep (pid " + std::to_string(game) + ")\n");
    EXPECT_EQ(readFile(hook::commandPath(game)), "active=1\nprofile=auto\nsequence=1\n");
}

TEST_F(CliHookFocused, AWindowWithoutTheLayer) {
    // The window manager's own window: this test owns it and carries no layer.
    FakeWm wm;
    const int self = static_cast<int>(::getpid());
    showGameWindow(wm, self);
    const ProcessResult r = runCli({"hook", "focused", "0"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "\nfocused: \"Game – Window\" (Game, pid " + std::to_string(self) + ")\n");
    EXPECT_EQ(r.err, "that program has no Kestrelune layer loaded\n");
}

TEST_F(CliHookFocused, CountsDownThenLooks) {
    // No window manager names an active window here.
    const struct {
        std::string seconds;
        std::string out;
    } cases[] = {
        {"0", "\n"},
        {"-3", "\n"},
        {"2", "\rclick the game window...  2 \rclick the game window...  1 \n"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = runCli({"hook", "focused", c.seconds});
        EXPECT_EQ(r.exitCode, 1) << c.seconds;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err,
                  "no focused window: the window manager does not report an active X11 window\n");
    }
}

}  // namespace
}  // namespace kestrelune::test
