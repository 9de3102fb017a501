// The layer's log on standard error: one line per message, prefixed
// "kestrelune: ". Lines about profiles, hooking, GPU overrides and the
// engine device are always written; the periodic ones only when
// KESTRELUNE_LOG asks for them.
#pragma once

#include <string>

namespace kestrelune::layer {

// Formats the message, writes prefix, text and line feed in one write so
// lines of several threads never interleave. A multi-line text becomes one
// line, its lines joined with "; ". Never fails.
void log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// KESTRELUNE_LOG set, non-empty and not exactly "0"; read once per load.
bool logEnabled();

// The line log() writes for `text`: prefix, line breaks folded, line feed.
std::string logLine(const std::string& text);

}  // namespace kestrelune::layer
