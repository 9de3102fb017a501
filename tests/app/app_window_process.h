// The settings program in window mode as the end-to-end tests drive it: a
// child process with its standard error in a file, its window found once
// it is shown, clicks through XTEST, and its exit waited for.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "tests/app/x_test_client.h"
#include "tests/support/test_env.h"

namespace kestrelune::test {

class AppProcess {
public:
    // Starts KESTRELUNE_APP with `env` added to this program's environment.
    explicit AppProcess(const std::map<std::string, std::string>& env = {});
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    int pid() const { return pid_; }
    std::string err() const { return readFile(errPath_); }
    // The exit code (128 + signal when killed), or nothing when it still
    // runs after `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit);

    // The window once it is viewable and has drawn its first frames; 0 (and
    // a failed expectation) when it does not come.
    xcb_window_t shownWindow(XTestClient& x);

private:
    TempDir dir_;
    std::string errPath_;
    int pid_ = -1;
    bool exited_ = false;
};

// A click of the first button at (x, y) on the screen, as xdotool sends it:
// press and release in one batch.
void clickAt(int x, int y);
// Moves the pointer off every window, so that nothing is drawn hovered.
void pointerAway();

}  // namespace kestrelune::test
