// printf-style formatting into a string: the tool's report lines are fixed
// printf layouts, and building them as strings lets tests compare them whole.
#pragma once

#include <string>

namespace kestrelune::cli {

std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kestrelune::cli
