#include "app/state/app_state.h"

#include <algorithm>

#include "app/dbus/app_bus_name.h"
#include "app/monotonic_clock.h"
#include "common/config_file.h"

namespace kestrelune::ui {

AppState::AppState(Platform* platformRecord) : platform(platformRecord) {
    std::string error;
    config = config::loadConfig(config::configPath(), error);
    // The file is not rewritten until the user edits something.
    if (!error.empty())
        configError = "Could not read the config file, defaults are shown: " + error;
    // Without a bus the KWin record takes its X11 paths.
    if (dbus.connect()) dbus.requestName(kAppBusName);
    kwin = std::make_unique<KwinScripting>(&dbus);
    refreshGpus();
    refreshLayerStatus();
    refreshRunningGames();
    loadProfileEditor();
}

AppState::~AppState() {
    saveIfDirty();
}

void AppState::refreshLayerStatus() {
    layer = layerOps.status();
}

void AppState::refreshGpus() {
    gpuError.clear();
    gpus = gpu::enumerateGpus(gpuError);
}

void AppState::markChanged() {
    configDirty = true;
    saveDue = monotonicNs() + kSaveDelayNs;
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

void AppState::loadProfileEditor() {
    const config::Profile& profile = selectedProfileOf(config, selectedProfile);
    copyCut(nameBuf, profile.name);
    copyCut(matchBuf, joinMatchList(profile.match));
}

void AppState::commitProfileEditor() {
    if (commitEditor(config, selectedProfile, bufferText(nameBuf), bufferText(matchBuf)))
        markChanged();
}

bool fullscreenWanted(const config::Config& config, const std::string& hookProfile,
                      const std::string& program) {
    // "auto" asks for the layer's own choice by program name.
    const std::string requested = hookProfile == "auto" ? std::string() : hookProfile;
    const config::Profile& profile = config.profileFor(program, requested);
    return profile.scaling != config::kScalingOff && profile.fullscreenOnHook;
}

void AppState::onHookChanged(int pid, const std::string& program, bool active) {
    if (active) {
        if (!fullscreenWanted(config, hookProfile, program)) return;
        kwin->setFullscreen(pid, true);
        fullscreenPids.insert(pid);
        return;
    }
    // Only what this app switched is switched back.
    if (fullscreenPids.erase(pid) != 0) kwin->setFullscreen(pid, false);
}

bool AppState::sendHookCommand(std::int32_t pid, hook::HookCommand& command) {
    std::string error;
    const bool sent = hook::sendHookCommand(pid, command, &error);
    hookError = sent ? std::string() : error;
    return sent;
}

void AppState::setClickToHook(const ClickToHook& state) {
    countdown = state.countdown;
    nextTick = state.nextTick;
    probing = state.probing;
}

}  // namespace kestrelune::ui
