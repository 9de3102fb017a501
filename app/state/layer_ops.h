// How the app state reaches the layer's per-user install: the shared install
// routine for this program's library. Tests give the state a fixture library
// in its place.
#pragma once

#include <functional>
#include <string>

#include "common/layer_install.h"

namespace kestrelune::ui {

struct LayerOps {
    std::function<bool(bool alwaysOn, std::string& error)> install;
    // Removes the user's manifest (and a portable run's library copy) only.
    std::function<bool(std::string& error)> uninstall;
    std::function<install::LayerInstallStatus()> status;
};

// The install of this program's own library.
LayerOps programLayerOps();

}  // namespace kestrelune::ui
