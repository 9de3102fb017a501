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
    // The file is not rewritten until the user edits something.
    loadConfigFile();
    // Without a bus the KWin record takes its X11 paths.
    if (dbus.connect()) dbus.requestName(kAppBusName);
    kwin = std::make_unique<KwinScripting>(&dbus);
    refreshGpus();
    refreshLayerStatus();
    refreshRunningGames();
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

void AppState::loadConfigFile() {
    const fs::path path = config::configPath();
    configOnDisk.remember(path);
    std::string error;
    config = config::loadConfig(path, error);
    configUnreadable = !error.empty();
    configError = error.empty() ? std::string()
                                : "Could not read the config file, defaults are shown: " + error;
    // A game profile removed on disk is no longer there to edit.
    if (!isGameSelected(config, selectedProfile)) selectedProfile = 0;
    loadProfileEditor();
}

void AppState::followConfigOnDisk() {
    lastConfigCheck = monotonicNs();
    if (configUnsaved) return;
    if (configOnDisk.changedSince(config::configPath())) loadConfigFile();
}

void AppState::markChanged() {
    configDirty = true;
    configUnsaved = true;
    saveDue = monotonicNs() + kSaveDelayNs;
}

void AppState::saveIfDirty() {
    if (!configDirty) return;
    // A failed save is not retried until the next edit.
    configDirty = false;
    const std::filesystem::path path = config::configPath();
    std::string error;
    if (!keepConfigFromDisk(path, error)) {
        // The user's file stays as it is; the next edit tries again.
        configError = error;
        lastSaveOk = false;
        return;
    }
    if (config::saveConfig(config, path, error)) {
        configError.clear();
        configUnsaved = false;
        configOnDisk.remember(path);
    } else {
        configError = error;
    }
    lastSaveOk = configError.empty();
}

bool AppState::keepConfigFromDisk(const fs::path& path, std::string& error) {
    const bool changed = configOnDisk.changedSince(path);
    if (!changed && !configUnreadable) return true;
    // Kept beside the file the save replaces, the end of a link: a copy of
    // the link itself would follow it to the new text.
    std::string targetError;
    const std::optional<fs::path> target = config::configFileTarget(path, targetError);
    std::error_code ec;
    // Gone, or something that is no file: nothing to keep (and the save
    // refuses to replace anything but a file).
    if (target && fs::is_regular_file(*target, ec)) {
        const std::optional<fs::path> kept =
            keepCopyBeside(*target, changed ? ".changed" : ".unreadable", error);
        if (!kept) return false;
        footerNote = (changed ? "The config file changed on disk; that version was kept as "
                              : "The unreadable config file was kept as ") +
                     tildePath(kept->string());
        footerNoteIsError = false;
    }
    // What is on disk is safe now: a failed save must not keep it twice.
    configOnDisk.remember(path);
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
