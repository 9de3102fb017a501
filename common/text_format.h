// printf-style formatting into a string: the tool's report lines and the
// app's status messages are fixed printf layouts, and building them as
// strings lets tests compare them whole.
#pragma once

#include <string>

namespace kestrelune {

std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kestrelune
