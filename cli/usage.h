// The usage text of kestrelune-cli. The test bench shows it too, for an
// option it does not know, so it lives in a library of its own.
#pragma once

#include <string>

namespace kestrelune::cli {

const std::string& usageText();

// Prints the usage text on standard output; returns the exit code 1 that
// every usage answer carries.
int printUsage();

}  // namespace kestrelune::cli
