// What the Settings page shows for the layer's install state.
#pragma once

#include <string>

#include "common/layer_install.h"

namespace kestrelune::ui {

struct InstallBadge {
    const char* text;
    int level;  // 0 good, 1 warning
};
InstallBadge installBadge(const install::LayerInstallStatus& layer);

// The lines under the badge: the manifest, the library it names, and this
// copy's library when that is missing or another one is installed.
std::string installHint(const install::LayerInstallStatus& layer);

struct InstallButton {
    const char* label;
    bool enabled;
};
InstallButton installButton(const install::LayerInstallStatus& layer);

// The About card's credits: each component with the licence that its section
// of the notices file, shipped beside the programs, states and gives in full.
inline constexpr char kAboutCredits[] =
    "Built with AMD FidelityFX Super Resolution 1, Dear ImGui and toml11, under the MIT "
    "License, and Vulkan-Headers, under the Apache License 2.0. Their licences are in the "
    "notices file that comes with Kestrelune.";

}  // namespace kestrelune::ui
