// vkcube as a game for end-to-end tests: started with an environment of the
// test's choosing, drawing into a window on the test's X server until it is
// closed as a window manager would close it, its output kept in files.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_wm.h"

namespace kestrelune::test {

// Variables set (or, with std::nullopt, removed) in the game's environment.
using GameEnv = std::map<std::string, std::optional<std::string>>;

// Polls `done` every 20 ms for at most `limit`; true once it came true.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Whether `part` occurs in `text`.
bool contains(const std::string& text, const std::string& part);

// How often `part` occurs in `text`, overlapping ones included.
int occurrences(const std::string& text, const std::string& part);

// Every message of the validation layer in a game's output, synchronization
// hazards included.
std::vector<std::string> validationErrors(const std::string& output);

// The lines, each ended by a line feed.
std::string joined(const std::vector<std::string>& lines);

class VkcubeRun {
public:
    // The default count only bounds a run whose window is never closed.
    explicit VkcubeRun(const GameEnv& env,
                       const std::vector<std::string>& args = {"--c", "100000"});
    // Kills a vkcube that is still running.
    ~VkcubeRun();
    VkcubeRun(const VkcubeRun&) = delete;
    VkcubeRun& operator=(const VkcubeRun&) = delete;

    int pid() const { return pid_; }
    std::string out() const;
    std::string err() const;
    // Standard output followed by standard error.
    std::string all() const;
    bool running() const;

    // Waits until standard error has `line` at least `times` times.
    bool waitForLog(const std::string& line, int times = 1,
                    std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

    // Its top-level window, found by the process that owns it (X-Resource);
    // 0 when none shows within 30 s.
    xcb_window_t window(FakeWm& wm) const;

    // The window's pixels as the X server holds them (blue, green, red, pad
    // per pixel, rows from the top); empty when the window or its image
    // could not be had.
    std::vector<std::uint8_t> grab(std::uint32_t width, std::uint32_t height) const;

    // Sends WM_DELETE_WINDOW and waits up to 60 s for the exit: the exit code,
    // 128 + signal, or -1 when it did not end in time. A vkcube that already
    // ended gives its exit code.
    int close();

private:
    std::string outPath_;
    std::string errPath_;
    std::string dir_;
    int pid_ = -1;
    mutable bool exited_ = false;
    mutable int exitCode_ = -1;
};

}  // namespace kestrelune::test
