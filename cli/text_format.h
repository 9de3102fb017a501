// printf-style formatting into a string: the tool's report lines are fixed
// printf layouts, and building them as strings lets tests compare them whole.
#pragma once

#include <string>

// printableText, for the names and notes the tool prints.
#include "common/printable_text.h"

namespace kestrelune::cli {

std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kestrelune::cli
