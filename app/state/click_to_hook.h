// Click to hook as plain functions: the countdown that the Start control
// begins, and what follows once the focused-window query has ended. The
// frame feeds in the clock and the query's answer; the files and processes
// are reached through the functions it passes in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/hook_files.h"
#include "common/x11_focus.h"

namespace kestrelune::ui {

// One second, the countdown's step.
inline constexpr std::int64_t kCountdownStepNs = 1'000'000'000;
// How long after a hook the running list is read again: time for the game to
// take the command and rewrite its status file.
inline constexpr std::int64_t kRefreshAfterHookNs = 400'000'000;

struct ClickToHook {
    std::int32_t countdown = 0;  // seconds left; 0 = not counting
    std::int64_t nextTick = 0;
    bool probing = false;
};

// A new message line; none leaves the line as it is.
struct StatusLine {
    std::string text;
    bool isError = false;
};

// The Start control pressed: starts the countdown when idle, cancels it while
// counting, and is ignored while the query runs.
std::optional<StatusLine> pressStart(ClickToHook& state, std::int32_t hookDelay, std::int64_t now);

// The countdown at a frame. Returns the new message while it still counts;
// when it reaches 0, `probing` is set and the caller starts the query.
std::optional<StatusLine> stepCountdown(ClickToHook& state, std::int64_t now);

std::string countdownMessage(std::int32_t seconds);

// What the hook needs from outside: the running layer process that belongs
// to a pid, and the writer of its command file.
struct HookServices {
    std::function<std::optional<hook::HookStatus>(std::int32_t pid)> findHooked;
    std::function<bool(std::int32_t pid, hook::HookCommand& command)> sendCommand;
};

struct FocusedWindowQuery {
    std::optional<focus::FocusedWindow> window;
    std::string error;              // why there is no window
    bool ownWindowFocused = false;  // the app's window had focus when it ended
    std::int32_t ownPid = 0;
};

struct HookOutcome {
    StatusLine status;
    // Set when a command was sent: the window's pid (whose windows may be
    // switched to fullscreen) and the hooked process's name.
    bool hooked = false;
    std::int32_t windowPid = 0;
    std::string process;
};

// Hooks the game behind the focused window with `hookProfile` ("auto",
// "Default" or a game profile's name).
HookOutcome hookFocusedWindow(const FocusedWindowQuery& query, const std::string& hookProfile,
                              const HookServices& services);

}  // namespace kestrelune::ui
