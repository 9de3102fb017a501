// The name under which this process is matched against the configuration's
// game profiles and shown to the user.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrelune::layer {

// The first argument longer than ".exe" that ends in ".exe" (any case), by
// its base name, for a Windows game run through a translation layer; else
// the file name of the executable's link target; else the base name of the
// first argument; else "unknown".
std::string processName();

// The rule above over its inputs: the command-line arguments and the target
// of /proc/self/exe (none when the link cannot be read).
std::string programNameFrom(const std::vector<std::string>& args,
                            const std::optional<std::string>& exeTarget);

}  // namespace kestrelune::layer
