/*
 * Reads the command line into a mode and the --fullscreen arguments, and turns a switch's result
 * into the error that mode prints.
 */
#include "app/modes/app_mode.h"

#include <cstring>
#include <string>

#include "common/process_identity.h"

namespace kestrelune::ui {

AppMode chooseMode(int argc, const char* const* argv) {
    if (argc < 2) return AppMode::Window;
    if (std::strcmp(argv[1], "cli") == 0) return AppMode::Cli;
    if (std::strcmp(argv[1], "--probe") == 0) return AppMode::Probe;
    // --fullscreen needs both PID and STATE, so argc must be at least 4; with fewer arguments the
    // program opens its window.
    if (argc > 3 && std::strcmp(argv[1], "--fullscreen") == 0) return AppMode::Fullscreen;
    return AppMode::Window;
}

std::optional<std::int32_t> parsePid(const char* text) {
    if (!text) return std::nullopt;
    return hook::parsePid(text);
}

std::optional<bool> parseFullscreenWord(const char* text) {
    if (!text) return std::nullopt;
    if (std::strcmp(text, "on") == 0) return true;
    if (std::strcmp(text, "off") == 0) return false;
    return std::nullopt;
}

// Example: the X11 way reaching 0 windows of pid 1234 gives "process 1234 has no window"; Nothing
// falls out of the switch to the display error.
std::optional<std::string> fullscreenError(std::int32_t pid, const FullscreenSwitch& done) {
    switch (done.way) {
        case FullscreenSwitch::Way::Kwin:
            return std::nullopt;
        case FullscreenSwitch::Way::X11:
            if (done.windows > 0) return std::nullopt;
            return "process " + std::to_string(pid) + " has no window";
        case FullscreenSwitch::Way::Nothing:
            break;
    }
    return std::string("can't open the display");
}

}  // namespace kestrelune::ui
