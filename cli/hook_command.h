// `kestrelune-cli hook [list|on|off|focused]`: the running layer processes
// and switching frame generation in them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/hook_files.h"

namespace kestrelune::cli {

// A command-line number: base 10, no number gives 0, held to the int range.
int parseDecimal(const std::string& text);

// The table of `hook list`, or its line for an empty list; newlines included.
std::string hookListReport(const std::vector<hook::HookStatus>& hooks);

// `args` are the words after "hook".
int runHookCommand(const std::vector<std::string>& args);

}  // namespace kestrelune::cli
