#include "app/modes/app_mode.h"

#include <cstring>

namespace kestrelune::ui {

AppMode chooseMode(int argc, const char* const* argv) {
    if (argc < 2) return AppMode::Window;
    if (std::strcmp(argv[1], "cli") == 0) return AppMode::Cli;
    if (std::strcmp(argv[1], "--probe") == 0) return AppMode::Probe;
    if (argc > 3 && std::strcmp(argv[1], "--fullscreen") == 0) return AppMode::Fullscreen;
    return AppMode::Window;
}

std::optional<std::int32_t> parsePid(const char* text) {
    if (!text || !*text) return std::nullopt;
    std::int64_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return std::nullopt;
        value = value * 10 + (*p - '0');
        if (value > INT32_MAX) return std::nullopt;
    }
    if (value < 1) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

}  // namespace kestrelune::ui
