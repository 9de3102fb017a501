#include "tests/app/app_window_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "tests/support/run_process.h"
#include "tests/support/vkcube_run.h"

namespace kestrelune::test {

using namespace std::chrono_literals;

namespace {

// More than the window's background: every page has bright text and controls.
bool drawn(XTestClient& x, xcb_window_t w) {
    int width = 0;
    int height = 0;
    const std::vector<std::uint8_t> pixels = x.capture(w, width, height);
    std::size_t bright = 0;
    for (std::size_t i = 1; i < pixels.size(); i += 4)
        if (pixels[i] > 150) ++bright;
    return bright > 1000;
}

}  // namespace

AppProcess::AppProcess(const std::map<std::string, std::string>& env) {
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

AppProcess::~AppProcess() {
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::optional<int> AppProcess::wait(std::chrono::milliseconds limit) {
    int status = 0;
    if (!waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit))
        return std::nullopt;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

xcb_window_t AppProcess::shownWindow(XTestClient& x) {
    const xcb_window_t w = x.findWindowOfPid(pid_, 20000);
    EXPECT_NE(w, 0u) << err();
    if (w == 0) return 0;
    EXPECT_TRUE(waitUntil([&] { return x.isViewable(w); }, 20s));
    // Mapped is not drawn: the first frame, with the fonts uploaded, takes a
    // while on a busy software GPU, and a click before it hits nothing.
    EXPECT_TRUE(waitUntil([&] { return drawn(x, w); }, 30s)) << err();
    // The frames after the first one, which settle sizes the first one measured.
    std::this_thread::sleep_for(500ms);
    return w;
}

void clickAt(int x, int y) {
    const ProcessResult r =
        runProcess({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

void pointerAway() {
    // The shared server's screen reaches past every window the tests open.
    const ProcessResult r = runProcess({"xdotool", "mousemove", "1900", "1180"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

}  // namespace kestrelune::test
