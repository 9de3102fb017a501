#include "app/state/app_state.h"

#include <algorithm>

#include "app/monotonic_clock.h"
#include "common/config_file.h"

namespace kestrelune::ui {

AppState::AppState(Platform* platformRecord) : platform(platformRecord) {
    std::string error;
    config = config::loadConfig(config::configPath(), error);
    // The file is not rewritten until the user edits something.
    if (!error.empty())
        configError = "Could not read the config file, defaults are shown: " + error;
    refreshGpus();
    refreshLayerStatus();
    refreshRunningGames();
    loadProfileEditor();
}

AppState::~AppState() {
    saveIfDirty();
}

void AppState::refreshLayerStatus() {
    layer = install::layerInstallStatus();
}

void AppState::refreshGpus() {
    gpuError.clear();
    gpus = gpu::enumerateGpus(gpuError);
}

void AppState::saveIfDirty() {
    if (!configDirty) return;
    // A failed save is not retried until the next edit.
    configDirty = false;
    std::string error;
    if (config::saveConfig(config, config::configPath(), error))
        configError.clear();
    else
        configError = error;
    lastSaveOk = configError.empty();
}

void sortRunningGames(std::vector<hook::HookStatus>& list) {
    std::sort(list.begin(), list.end(), [](const hook::HookStatus& a, const hook::HookStatus& b) {
        if (a.active != b.active) return a.active;
        return a.process < b.process;
    });
}

void AppState::refreshRunningGames() {
    running = hook::listHooks();
    sortRunningGames(running);
    lastRunningRefresh = monotonicNs();
}

std::string joinMatchList(const std::vector<std::string>& patterns) {
    std::string text;
    for (const std::string& p : patterns) {
        if (!text.empty()) text += ", ";
        text += p;
    }
    return text;
}

void AppState::loadProfileEditor() {
    const bool game =
        selectedProfile >= 1 && static_cast<std::size_t>(selectedProfile) <= config.games.size();
    const config::Profile& profile = game ? config.games[selectedProfile - 1] : config.defaults;
    copyCut(nameBuf, profile.name);
    copyCut(matchBuf, joinMatchList(profile.match));
}

}  // namespace kestrelune::ui
