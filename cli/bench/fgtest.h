#pragma once

#include <string>
#include <vector>

namespace kestrelune::cli {

// `kestrelune-cli fgtest ARGS...`: returns the tool's exit code.
int fgtestCommand(const std::vector<std::string>& args);

}  // namespace kestrelune::cli
