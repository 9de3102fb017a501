#include "app/state/app_state.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "app/dbus/app_bus_name.h"
#include "app/monotonic_clock.h"
#include "app/ui/path_text.h"
#include "common/atomic_file.h"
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
    saveBeforeClose();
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
    // The editor follows its profile to wherever the file now puts it; one
    // removed on disk is no longer there to edit.
    const std::optional<std::string> selectedName =
        isGameSelected(config, selectedProfile)
            ? std::optional(config.games[static_cast<std::size_t>(selectedProfile) - 1].name)
            : std::nullopt;
    configOnDisk.remember(path);
    std::string error;
    config = config::loadConfig(path, error);
    configUnreadable = !error.empty();
    configError = error.empty() ? std::string()
                                : "Could not read the config file, defaults are shown: " + error;
    selectedProfile = selectedName ? selectionNamed(config, *selectedName, selectedProfile) : 0;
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
    config::SavedConfig saved;
    if (!keepConfigFromDisk(path, error) || !writeConfig(config, path, error, &saved) ||
        !settleDisplaced(saved, error)) {
        // The user's file stays as it is; the next edit tries again.
        configError = error;
        lastSaveOk = false;
        return;
    }
    configError.clear();
    configUnsaved = false;
    lastSaveOk = true;
    configOnDisk.rememberWritten(saved.stamp, std::move(saved.text));
    if (keptCopyNote == KeptCopyNote::Shown)
        showNote({}, false);
    else if (keptCopyNote == KeptCopyNote::Waiting)
        keptCopyNote = KeptCopyNote::Shown;
}

void AppState::saveBeforeClose() {
    if (!configUnsaved) return;
    configDirty = true;
    // The window is about to go: a copy kept by this save, or one the
    // footer has not shown yet, is named where the user can still read it.
    const std::string shownNote = keptCopyNote == KeptCopyNote::Shown ? footerNote : "";
    saveIfDirty();
    if (keptCopyNote != KeptCopyNote::None && footerNote != shownNote)
        std::fprintf(stderr, "kestrelune: %s\n", footerNote.c_str());
    if (lastSaveOk) return;
    std::fprintf(stderr, "kestrelune: your edits could not be saved: %s\n", configError.c_str());
    // Said once; the app is closing.
    configUnsaved = false;
}

namespace {

// Whether `path` is the file the app itself wrote (not a link to it).
bool isFileWritten(const fs::path& path, const FileStamp& written) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == written.device &&
           st.st_ino == written.inode;
}

}  // namespace

bool AppState::settleDisplaced(const config::SavedConfig& saved, std::string& error) {
    if (!saved.displaced) return true;
    const fs::path& displaced = *saved.displaced;
    std::error_code ec;
    // The file the app knew was kept before the save when it had to be.
    if (configOnDisk.holds(displaced)) {
        fs::remove(displaced, ec);
        return true;
    }
    if (const std::optional<fs::path> kept =
            moveToFreeName(displaced, saved.target, ".changed", error)) {
        noteKeptCopy(*kept, false);
        return true;
    }
    // Better the other version in place, with the edit still waiting, than
    // either lost. The names are exchanged, so whatever stands at the target
    // now (the app's file, or one put there meanwhile) is not replaced
    // either.
    bool swappedOut = false;
    if (const int e = exchangeIntoPlace(displaced, saved.target, swappedOut); e != 0) {
        error += "; the version found on disk is left as " + displaced.string() + " (" +
                 std::generic_category().message(e) + ")";
        return false;
    }
    if (!swappedOut) return false;
    if (isFileWritten(displaced, saved.stamp))
        fs::remove(displaced, ec);
    else
        error += "; the file put in its place meanwhile is left as " + displaced.string();
    return false;
}

void AppState::noteKeptCopy(const fs::path& kept, bool unreadable) {
    // By its plain path, whatever form the configured path was given in.
    std::error_code ec;
    fs::path plain = fs::weakly_canonical(kept, ec);
    if (ec) plain = kept;
    showNote((unreadable ? "The unreadable config file was kept as "
                         : "The config file changed on disk; that version was kept as ") +
                 tildePath(plain.string()),
             false);
    keptCopyNote = KeptCopyNote::Waiting;
}

void AppState::showNote(std::string text, bool isError) {
    footerNote = std::move(text);
    footerNoteIsError = isError;
    keptCopyNote = KeptCopyNote::None;
}

bool AppState::keepConfigFromDisk(const fs::path& path, std::string& error) {
    const bool changed = configOnDisk.changedSince(path);
    if (!changed && !configUnreadable) return true;
    // Kept beside the file the save replaces, the end of a link: a copy of
    // the link itself would follow it to the new text.
    std::string targetError;
    const std::optional<fs::path> target = config::configFileTarget(path, targetError);
    std::error_code ec;
    // What the app knows from here on is what it kept (so that a failed save
    // does not keep it twice), never a new look at the path: a file put
    // there this very instant is someone else's, and the save keeps it too.
    // Gone, or something that is no file: nothing to keep, nothing known
    // (and the save refuses to replace anything but a file).
    if (target && fs::is_regular_file(*target, ec)) {
        const std::optional<fs::path> kept =
            keepCopyBeside(*target, changed ? ".changed" : ".unreadable", error);
        if (!kept) return false;
        noteKeptCopy(*kept, !changed);
        configOnDisk.remember(*kept);
    } else {
        configOnDisk.forget();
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
