// `kestrelune-cli layer [install|uninstall]`: the per-user layer install.
#pragma once

#include <optional>
#include <string>

#include "common/layer_install.h"

namespace kestrelune::cli {

// The status lines of an install, newline included.
std::string installStatusReport(const install::LayerInstallStatus& status);

int runLayerCommand(const std::optional<std::string>& subcommand);

}  // namespace kestrelune::cli
