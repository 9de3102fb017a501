#pragma once

#include <string>
#include <vector>

#include "cli/bench/frame_generator.h"

namespace kestrelune::cli {

// `kestrelune-cli fgtest ARGS...`: returns the tool's exit code.
int fgtestCommand(const std::vector<std::string>& args);

// The same on another engine (tests run the bench on a stand-in).
int fgtestCommand(const std::vector<std::string>& args, const DeviceFactory& devices);

}  // namespace kestrelune::cli
