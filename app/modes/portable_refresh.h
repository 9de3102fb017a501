// Keeps the per-user copy of the layer, made by an install from a portable
// package, equal to the library this package ships.
#pragma once

#include <filesystem>

#include "common/layer_install.h"

namespace kestrelune::ui {

// The installed manifest names the per-user copy, a shipped library exists
// and the copy differs from it.
bool layerCopyNeedsRefresh(const install::LayerInstallStatus& status,
                           const std::filesystem::path& userLibrary);

// In a portable run, writes the copy and the manifest again (in the hook
// mode the manifest records) when they are stale; reports nothing.
void refreshPortableLayer();

}  // namespace kestrelune::ui
