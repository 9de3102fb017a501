// `kestrelune-cli run [-p PROFILE] -- CMD...`: replaces the tool by CMD with
// the layer switched on for it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrelune::cli {

struct RunRequest {
    std::optional<std::string> profile;
    std::vector<std::string> command;  // empty: nothing to run
};

// `args` are the words after "run".
RunRequest parseRunArguments(const std::vector<std::string>& args);

// Returns only when the program could not be started (127) or there is none (1).
int runRunCommand(const std::vector<std::string>& args);

}  // namespace kestrelune::cli
