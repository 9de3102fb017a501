// The settings program's window as a user meets it, on the test's Xvfb with
// the software GPU: it opens, looks like its page screenshots, hooks the game
// whose window becomes active after Start, saves an edit when closed at
// once, and ends quietly when the display goes away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "common/config_file.h"
#include "common/hook_files.h"
#include "tests/app/x_test_client.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_wm.h"
#include "tests/support/hook_status_files.h"
#include "tests/support/png_read.h"
#include "tests/support/run_process.h"
#include "tests/support/test_env.h"
#include "tests/support/test_servers.h"

namespace kestrelune::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

// The program in window mode, its standard error in a file.
class App {
public:
    explicit App(const std::map<std::string, std::string>& env = {}) {
        errPath_ = dir_.file("stderr");
        pid_ = ::fork();
        if (pid_ == 0) {
            for (const auto& [name, value] : env)
                ::setenv(name.c_str(), value.c_str(), 1);
            const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(err, 2);
            execOrExit({KESTRELUNE_APP});
        }
    }
    ~App() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    int pid() const { return pid_; }
    std::string err() const { return readFile(errPath_); }
    // The exit code, or nothing when it still runs after `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit) {
        int status = 0;
        if (!waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit))
            return std::nullopt;
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    TempDir dir_;
    std::string errPath_;
    int pid_ = -1;
    bool exited_ = false;
};

class AppWindow : public ::testing::Test {
protected:
    void SetUp() override {
        XServer::shared();
        std::filesystem::remove_all(config::configPath().parent_path());
    }

    // The app's window once it is shown and has drawn its first frames.
    xcb_window_t shownWindow(XTestClient& x, App& app) {
        const xcb_window_t w = x.findWindowOfPid(app.pid(), 20000);
        EXPECT_NE(w, 0u) << app.err();
        EXPECT_TRUE(waitUntil([&] { return x.isViewable(w); }, 20s));
        std::this_thread::sleep_for(1500ms);
        return w;
    }

    static void click(int x, int y) {
        const ProcessResult r = runProcess(
            {"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
};

TEST(AppWindowNoDisplay, SaysSoAndFails) {
    const ProcessResult r = runProcess({KESTRELUNE_APP}, {{"DISPLAY", std::nullopt}}, {}, 30);
    EXPECT_EQ(r.err, "kestrelune: can't open the display\n");
    EXPECT_EQ(r.exitCode, 1);
}

TEST_F(AppWindow, TheLiveWindowLooksLikeTheHomeScreenshot) {
    TempDir shots;
    const ProcessResult shot =
        runProcess({KESTRELUNE_APP}, {{"KESTRELUNE_SCREENSHOT", shots.path()}}, {}, 120);
    ASSERT_EQ(shot.exitCode, 0) << shot.err;
    std::string error;
    const std::optional<PngImage> expected = readStoredPng(shots.file("page-0.png"), error);
    ASSERT_TRUE(expected) << error;

    App app;
    XTestClient x;
    const xcb_window_t w = shownWindow(x, app);
    int width = 0;
    int height = 0;
    const std::vector<std::uint8_t> live = x.capture(w, width, height);
    ASSERT_EQ(width, static_cast<int>(expected->width));
    ASSERT_EQ(height, static_cast<int>(expected->height));
    // Hover and focus details may differ; the page itself may not.
    double difference = 0;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < live.size(); ++i) {
        const int d = std::abs(int(live[i]) - int(expected->rgba[i]));
        difference += d;
        if (d > 24) ++differing;
    }
    EXPECT_LT(difference / static_cast<double>(live.size()), 2.0);
    EXPECT_LT(differing, live.size() / 100);

    x.askToClose(w);
    EXPECT_EQ(app.wait(20s), 0);
    EXPECT_EQ(app.err(), "");
}

TEST_F(AppWindow, StartThenActivatingTheGamesWindowHooksIt) {
    writeFile(config::configPath().string(), "hook_delay = 1\n");
    ChildProcess game({"sleep", "60"});
    writeStatus(game.pid(), "game.exe");
    FakeWm wm;
    wm.removeProperty(wm.root(), "_NET_ACTIVE_WINDOW");
    const xcb_window_t gameWindow = wm.createWindow();
    wm.setCardinal(gameWindow, "_NET_WM_PID", static_cast<uint32_t>(game.pid()));
    wm.sync();

    App app;
    XTestClient x;
    const xcb_window_t w = shownWindow(x, app);
    click(1024, 226);  // the Start control
    const auto clicked = Clock::now();
    wm.setActiveWindow(gameWindow);
    wm.sync();
    const std::string path = hook::commandPath(game.pid()).string();
    EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(path); }, 4s)) << app.err();
    EXPECT_LT(Clock::now() - clicked, 2500ms) << "one second of countdown and a little";
    EXPECT_EQ(readFile(path), "active=1\nprofile=auto\nsequence=1\n");

    x.askToClose(w);
    EXPECT_EQ(app.wait(20s), 0);
    wm.removeProperty(wm.root(), "_NET_ACTIVE_WINDOW");
}

TEST_F(AppWindow, ClosingRightAfterAnEditSavesIt) {
    App app;
    XTestClient x;
    const xcb_window_t w = shownWindow(x, app);
    click(568, 244);  // the countdown's "+"
    std::this_thread::sleep_for(150ms);
    x.askToClose(w);
    EXPECT_EQ(app.wait(20s), 0);
    EXPECT_EQ(app.err(), "");
    EXPECT_NE(readFile(config::configPath().string()).find("hook_delay = 11"), std::string::npos)
        << readFile(config::configPath().string());
}

TEST_F(AppWindow, ADisplayThatGoesAwayEndsTheProgramQuietly) {
    // A server of this case's own: the shared one must live on.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ChildProcess server([&] {
        ::close(fds[0]);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 2);
        execOrExit({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                    "-nolisten", "tcp"});
    });
    ::close(fds[1]);
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    ASSERT_FALSE(number.empty());

    App app({{"DISPLAY", ":" + number}});
    std::this_thread::sleep_for(4s);
    ASSERT_FALSE(app.wait(0ms)) << app.err();
    ::kill(server.pid(), SIGKILL);
    EXPECT_EQ(app.wait(20s), 0);
    EXPECT_EQ(app.err(), "");
}

}  // namespace
}  // namespace kestrelune::test
