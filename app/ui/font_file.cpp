/*
 * Locates a font file by asking fc-match through a pipe and checking its answer, then trying up to
 * four fixed fallback paths.
 */
#include "app/ui/font_file.h"

#include <cstdio>
#include <filesystem>
#include <string_view>

namespace kestrelune::ui {

namespace {

bool exists(const char* path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

}  // namespace

bool usableFontPath(const std::string& path) {
    if (path.empty() || !exists(path.c_str())) return false;
    const std::string_view p = path;
    return p.ends_with(".ttf") || p.ends_with(".otf") || p.ends_with(".ttc");
}

std::string findFontFile(const char* pattern, const char* const fallbacks[4]) {
    // The pattern sits in single quotes and errors go to /dev/null, so a missing fc-match yields
    // only an empty answer.
    const std::string command = std::string("fc-match -f '%{file}' '") + pattern + "' 2>/dev/null";
    std::string answer;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[1024];
        const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, pipe);
        answer.assign(buffer, n);
        ::pclose(pipe);
    }
    if (usableFontPath(answer)) return answer;
    for (int i = 0; i < 4; ++i) {
        // Null fallback entries are skipped.
        if (fallbacks[i] && exists(fallbacks[i])) return fallbacks[i];
    }
    return {};
}

}  // namespace kestrelune::ui
