// `kestrelune-cli run [-p PROFILE] -- CMD...`: replaces the tool by CMD with
// the layer switched on for it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/layer_install.h"

namespace kestrelune::cli {

struct RunRequest {
    std::optional<std::string> profile;
    std::vector<std::string> command;  // empty: nothing to run
};

// `args` are the words after "run". A "-p" or "--profile" without a name
// after it, or followed by "--", gives an empty request.
RunRequest parseRunArguments(const std::vector<std::string>& args);

// The line that tells the user the program will run without the layer
// because no manifest would let the Vulkan loader find it; empty otherwise.
std::string layerMissingNotice(const install::LayerInstallStatus& status);

// Returns only when the program could not be started (127) or there is none (1).
int runRunCommand(const std::vector<std::string>& args);

}  // namespace kestrelune::cli
