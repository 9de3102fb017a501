// Which of its uses the settings program serves, read from the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/kwin/fullscreen_switch.h"

namespace kestrelune::ui {

enum class AppMode {
    Window,      // no argument, or one the program does not know
    Cli,         // "cli ...": become the command-line tool
    Probe,       // "--probe": print the focused window
    Fullscreen,  // "--fullscreen PID STATE": switch a process's windows
};

AppMode chooseMode(int argc, const char* const* argv);

// A process id as the command line gives it: decimal digits only, above 0
// and within 32 bits; nothing for any other text.
std::optional<std::int32_t> parsePid(const char* text);

// The state word of "--fullscreen": "on" or "off", exactly; nothing for any
// other word, which is a usage error.
std::optional<bool> parseFullscreenWord(const char* text);

// The line "--fullscreen" prints for a wrong pid or state word.
inline constexpr const char* kFullscreenUsage = "usage: kestrelune --fullscreen PID on|off";

// The error of a switch that reached no window of a running process, none
// when it did its job. Through KWin the windows are KWin's to find, so only
// the X11 way can tell that the process has none.
std::optional<std::string> fullscreenError(std::int32_t pid, const FullscreenSwitch& done);

}  // namespace kestrelune::ui
