#include "layer/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "common/env.h"

namespace kestrelune::layer {

std::string logLine(const std::string& text) {
    std::string line = "kestrelune: ";
    line.reserve(line.size() + text.size() + 1);
    // Fold every run of line breaks into one separator so a multi-line error
    // (a TOML parse error, say) stays a single log line.
    bool pendingBreak = false;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            pendingBreak = true;
            continue;
        }
        if (pendingBreak) {
            line += "; ";
            pendingBreak = false;
        }
        line += c;
    }
    line += '\n';
    return line;
}

void log(const char* format, ...) {
    try {
        va_list args;
        va_start(args, format);
        va_list copy;
        va_copy(copy, args);
        char small[512];
        int needed = std::vsnprintf(small, sizeof small, format, args);
        va_end(args);
        std::string text;
        if (needed < 0) {
            text = format;
        } else if (static_cast<std::size_t>(needed) < sizeof small) {
            text.assign(small, static_cast<std::size_t>(needed));
        } else {
            text.resize(static_cast<std::size_t>(needed) + 1);
            std::vsnprintf(text.data(), text.size(), format, copy);
            text.resize(static_cast<std::size_t>(needed));
        }
        va_end(copy);
        const std::string line = logLine(text);
        const char* data = line.data();
        std::size_t left = line.size();
        // One write keeps the line whole; loop only for a short write.
        while (left > 0) {
            ssize_t n = ::write(STDERR_FILENO, data, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            data += n;
            left -= static_cast<std::size_t>(n);
        }
    } catch (...) {
        // Logging must never take the game down.
    }
}

bool logEnabled() {
    static const bool enabled = envSetNonEmptyNotZero("KESTRELUNE_LOG");
    return enabled;
}

}  // namespace kestrelune::layer
