// What the Home page shows, chosen from plain values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/gpu_list.h"
#include "common/hook_files.h"
#include "common/layer_install.h"

namespace kestrelune::ui {

// The hero card's hint about the layer set-up; empty when all is well and no
// set-up button is shown.
std::string heroLayerHint(const install::LayerInstallStatus& layer);

// A status tile: its badge with level (0 good, 1 warning, 2 bad) and hint
// lines; `button` is empty when the tile has none.
struct TileTexts {
    std::string badge;
    int level = 0;
    std::vector<std::string> hints;
    std::string button;
};

TileTexts engineTile(const std::vector<gpu::GpuInfo>& gpus, const config::Profile& defaults);
TileTexts layerTile(const install::LayerInstallStatus& layer);
TileTexts gpusTile(const std::vector<gpu::GpuInfo>& gpus, const std::string& gpuError);

// A running game's table cells.
struct RunningCells {
    std::string size;  // "-" when unknown
    std::string state;
    std::uint32_t stateColour = 0;
    std::string fps;  // "-" when none
};
RunningCells runningCells(const hook::HookStatus& entry);

// The width the State texts may take when `room` pixels are left for the
// Program and State texts together, the other columns having all they need:
// as wide as they are when both fit; otherwise at least half the room, and
// what the program names leave of it when they need less than their half.
float runningStateWidth(float room, float programWidth, float stateWidth);

// What hovering a running game's Program or State text shows: the whole text
// when it was shortened, and the game's note below it; empty for neither.
std::string runningCellTooltip(const std::string& whole, bool cut, const std::string& note);

// The hint under "How it works" for `games` game profiles.
std::string gameProfilesHint(std::size_t games);

}  // namespace kestrelune::ui
