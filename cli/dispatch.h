// The tool's command dispatch: one command per run, its exit code returned.
#pragma once

#include <string>
#include <vector>

namespace kestrelune::cli {

// `args` are the words after the program name.
int runTool(const std::vector<std::string>& args);

}  // namespace kestrelune::cli
