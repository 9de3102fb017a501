/*
 * Turns plain layer, GPU, config and hook values into the texts, badge levels and colours that the
 * Home page draws, and does no drawing itself. Each tile builder returns a TileTexts whose level
 * is 0 for good, 1 for warning and 2 for bad. runningCells, runningStateWidth and
 * runningCellTooltip feed the running games table, where the page fits each cell to the width
 * chosen here.
 */
#include "app/pages/home_texts.h"

#include <algorithm>
#include <cstdio>

#include "app/ui/path_text.h"

namespace kestrelune::ui {

namespace {

constexpr std::uint32_t kNoteColour = 0xFF4DD3FC;
constexpr std::uint32_t kHookedColour = 0xFFB7E76E;
constexpr std::uint32_t kIdleColour = 0xFFC7A38E;

// Any GPU whose type is not Cpu counts; both the engine check and the dual-GPU check use this.
bool usableGpu(const gpu::GpuInfo& g) {
    return g.type != gpu::GpuType::Cpu;
}

std::string countGpus(std::size_t count) {
    char text[64];
    // A count of 1 gives "1 GPU" and any other count the plural, e.g. 3 gives "3 GPUs".
    std::snprintf(text, sizeof text, "%zu GPU%s", count, count == 1 ? "" : "s");
    return text;
}

}  // namespace

std::string heroLayerHint(const install::LayerInstallStatus& layer) {
    if (!layer.installed) {
        // A system manifest counts as set up, so it gives no hint and no set-up button.
        if (layer.systemManifest) return {};
        return "The Kestrelune layer isn't set up yet.";
    }
    // Checked in order: an install that is not always on first, then one pointing at another copy.
    // A mismatch is ignored when the library path is empty.
    if (!layer.alwaysOn)
        return "The layer is in launch-option mode: only games started with KESTRELUNE=1 can be "
               "hooked.";
    if (!layer.pointsHere && !layer.library.empty())
        return "The layer was set up from another copy of Kestrelune.";
    return {};
}

TileTexts engineTile(const std::vector<gpu::GpuInfo>& gpus, const config::Profile& defaults) {
    // Ready needs at least one non-CPU GPU that reports both extMemoryFd and extSemaphoreFd; an
    // empty list is never ready.
    const bool ready = std::any_of(gpus.begin(), gpus.end(), [](const gpu::GpuInfo& g) {
        return g.extMemoryFd && g.extSemaphoreFd && usableGpu(g);
    });
    TileTexts tile{
        ready ? "Ready" : "No suitable GPU", ready ? 0 : 2, {"Quorvane Motion, built in."}, {}};
    char text[96];
    // Adaptive defaults report the cap from maxMultiplier, fixed ones the multiplier, e.g.
    // "Default: 2x fixed".
    if (defaults.adaptive)
        std::snprintf(text, sizeof text, "Default: adaptive, up to %dx", defaults.maxMultiplier);
    else
        std::snprintf(text, sizeof text, "Default: %dx fixed", defaults.multiplier);
    tile.hints.emplace_back(text);
    return tile;
}

TileTexts layerTile(const install::LayerInstallStatus& layer) {
    // found decides whether the warning tiles offer a button; without the library only the
    // not-found line is shown.
    const bool found = !layer.library.empty();
    constexpr const char* kNotFound = "The layer wasn't found next to the app.";
    // Cases in order: installed here, installed from another copy, installed by a system manifest,
    // not set up.
    if (layer.installed && layer.pointsHere) {
        return {"Ready",
                0,
                {layer.alwaysOn ? "Games started from now on can be hooked."
                                : "Launch option mode: KESTRELUNE=1 %command%"},
                {}};
    }
    if (layer.installed) {
        return {"Other copy",
                1,
                {found ? "Set up from a different copy of Kestrelune." : kNotFound},
                found ? "Use this copy" : ""};
    }
    if (layer.systemManifest) return {"Ready (system)", 0, {"Installed by a package."}, {}};
    return {"Not set up",
            1,
            {found ? "One click, per user, no root." : kNotFound},
            found ? "Set up" : ""};
}

TileTexts gpusTile(const std::vector<gpu::GpuInfo>& gpus, const std::string& gpuError) {
    // With no GPUs the error text is the only hint, even when it is empty.
    if (gpus.empty()) return {"None", 2, {gpuError}, {}};
    TileTexts tile{countGpus(gpus.size()), 0, {}, {}};
    // The count badge is replaced only when at least two usable GPUs report extMemoryHost.
    if (gpus.size() >= 2) {
        const auto hostMemory = std::count_if(gpus.begin(), gpus.end(), [](const gpu::GpuInfo& g) {
            return g.extMemoryHost && usableGpu(g);
        });
        if (hostMemory >= 2) tile.badge = "Dual-GPU ready";
    }
    for (const gpu::GpuInfo& g : gpus)
        tile.hints.push_back(shortGpuName(g));
    return tile;
}

RunningCells runningCells(const hook::HookStatus& entry) {
    RunningCells cells;
    char text[160];
    // Width 0 stands for an unknown size and gives "-".
    if (entry.width != 0) {
        std::snprintf(text, sizeof text, "%ux%u", entry.width, entry.height);
        cells.size = text;
    } else {
        cells.size = "-";
    }
    if (entry.active)
        cells.state = "Hooked - " + entry.profile;
    else
        cells.state = entry.note.empty() ? "Idle" : "Idle - problem";
    // A note takes precedence over the hooked and idle colours.
    cells.stateColour =
        !entry.note.empty() ? kNoteColour : (entry.active ? kHookedColour : kIdleColour);
    if (entry.active && entry.fps > 0) {
        // The output rate is shown only when it is more than 20% above the game's rate: at 60 fps,
        // 120 gives "60 -> 120" but 70 gives "60".
        if (entry.outputFps > entry.fps * 1.2)
            std::snprintf(text, sizeof text, "%.0f -> %.0f", entry.fps, entry.outputFps);
        else
            std::snprintf(text, sizeof text, "%.0f", entry.fps);
        cells.fps = text;
    } else {
        cells.fps = "-";
    }
    return cells;
}

float runningStateWidth(float room, float programWidth, float stateWidth) {
    // When both fit, State keeps its full width. Otherwise, e.g. room 300, program 100 and state
    // 250 give min(250, max(150, 200)) = 200; a negative room clamps to 0.
    if (programWidth + stateWidth <= room) return stateWidth;
    return std::max(0.0f, std::min(stateWidth, std::max(room * 0.5f, room - programWidth)));
}

std::string runningCellTooltip(const std::string& whole, bool cut, const std::string& note) {
    if (!cut) return note;
    // A shortened text comes first, with the note on the next line when there is one.
    return note.empty() ? whole : whole + "\n" + note;
}

std::string gameProfilesHint(std::size_t games) {
    if (games == 0)
        return "Every game uses the Default profile. Add games under Games to tune them one by "
               "one.";
    char text[128];
    // A count of 1 gives "1 game with its own settings under Games."; larger counts use the plural
    // forms.
    std::snprintf(text, sizeof text, "%zu game%s with %s own settings under Games.", games,
                  games == 1 ? "" : "s", games == 1 ? "its" : "their");
    return text;
}

}  // namespace kestrelune::ui
