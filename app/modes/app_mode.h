// Which of its uses the settings program serves, read from the command line.
#pragma once

#include <cstdint>
#include <optional>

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

}  // namespace kestrelune::ui
