// printf-style formatting into a string: the tool's report lines are fixed
// printf layouts, and building them as strings lets tests compare them whole.
#pragma once

#include <string>

namespace kestrelune::cli {

std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A text that came from another program (a process name, a window title, a
// status note), safe to print on a terminal: control characters (C0, DEL,
// C1) and bytes that are not UTF-8 appear as \xNN, so an escape sequence in
// a name cannot move the cursor or retitle the terminal. Everything else,
// backslashes included, is kept as it is.
std::string printableText(const std::string& text);

}  // namespace kestrelune::cli
