#include "app/state/app_state.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/dbus/app_bus_name.h"
#include "app/monotonic_clock.h"
#include "app/ui/path_text.h"
#include "common/config_file.h"
#include "common/free_name.h"

namespace kestrelune::ui {

namespace fs = std::filesystem;

AppState::AppState(Platform* platformRecord) : platform(platformRecord) {
    std::string error;
    config = config::loadConfig(config::configPath(), error);
    // The file is not rewritten until the user edits something.
    if (!error.empty()) {
        configError = "Could not read the config file, defaults are shown: " + error;
        configUnreadable = true;
    }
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
    const std::filesystem::path path = config::configPath();
    std::string error;
    if (configUnreadable && !keepUnreadableConfig(path, error)) {
        // The user's file stays as it is; the next edit tries again.
        configError = error;
        lastSaveOk = false;
        return;
    }
    if (config::saveConfig(config, path, error))
        configError.clear();
    else
        configError = error;
    lastSaveOk = configError.empty();
}

bool AppState::keepUnreadableConfig(const std::filesystem::path& path, std::string& error) {
    std::error_code ec;
    // Gone or replaced by something else since it was read: nothing to keep.
    if (fs::is_regular_file(path, ec)) {
        const std::optional<fs::path> kept = keepCopyBeside(path, ".unreadable", error);
        if (!kept) return false;
        footerNote = "The unreadable config file was kept as " + tildePath(kept->string());
        footerNoteIsError = false;
    }
    configUnreadable = false;
    return true;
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
    if (!isGameSelected(config, selectedProfile)) return;
    const config::Profile& profile = config.games[selectedProfile - 1];
    // A field that still shows what the editor loaded was not edited: only
    // the field the user changed is applied, so a name or list too long for
    // its field is not cut by an edit of the other one.
    const std::string name = bufferText(nameBuf);
    const std::string match = bufferText(matchBuf);
    const bool nameEdited = name != shownText(nameBuf, profile.name);
    const bool matchEdited = match != shownText(matchBuf, joinMatchList(profile.match));
    if (commitEditor(config, selectedProfile,
                     nameEdited ? std::optional<std::string_view>(name) : std::nullopt,
                     matchEdited ? std::optional<std::string_view>(match) : std::nullopt))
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
