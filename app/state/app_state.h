// The one record behind everything the settings window shows and edits.
// Pages read it and report what the user asked for; the requests are carried
// out here.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/dbus/connection.h"
#include "app/kwin/kwin_scripting.h"
#include "app/pages/footer.h"
#include "app/pages/page_actions.h"
#include "app/state/click_to_hook.h"
#include "app/state/config_on_disk.h"
#include "app/state/fixed_text.h"
#include "app/state/layer_ops.h"
#include "app/state/profile_editing.h"
#include "common/config.h"
#include "common/config_file.h"
#include "common/gpu_list.h"
#include "common/hook_files.h"
#include "common/layer_install.h"

namespace kestrelune::ui {

struct Platform;

// How far an edit moves the save: a burst of edits is written once.
inline constexpr std::int64_t kSaveDelayNs = 400'000'000;
// How often the configuration file is looked at for changes made outside the
// app.
inline constexpr std::int64_t kConfigCheckNs = 1'000'000'000;
// Age at which the running-games list is read again.
inline constexpr std::int64_t kRunningRefreshNs = 1'000'000'000;

// Writes the configuration file as config::saveConfig does.
using ConfigWriter = std::function<bool(const config::Config&, const std::filesystem::path&,
                                        std::string& error, config::SavedConfig* saved)>;

// Page numbers of the navigation.
inline constexpr std::int32_t kPageHome = 0;
inline constexpr std::int32_t kPageGames = 1;
inline constexpr std::int32_t kPageGpus = 2;
inline constexpr std::int32_t kPageSettings = 3;

// Declaration order is destruction order in reverse: the KWin record must go
// before the connection it uses.
struct AppState {
    // Loads the configuration (creating no file), connects to the session
    // bus and reads every list. `platform` is null in screenshot mode.
    explicit AppState(Platform* platform);
    // As saveBeforeClose. Windows switched to fullscreen stay so.
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    void refreshLayerStatus();
    void refreshGpus();
    void saveIfDirty();
    // At close: saves every edit not written yet, one whose save failed
    // included (its cause may be gone by now); why it still fails goes to
    // standard error, the window being gone.
    void saveBeforeClose();
    // Reads the configuration file again when it changed on disk and the app
    // has no edit of its own waiting (with one waiting, the save keeps the
    // file from disk beside the new one instead). The editor stays on the
    // profile of the same name.
    void followConfigOnDisk();
    // The user is in the middle of an edit that a reread would pull the
    // profile from under: typing in a field, holding a slider or a drag, or
    // a list, popup or dialog open.
    bool editInProgress() const;
    void refreshRunningGames();
    void loadProfileEditor();
    // After a hook command to `pid`: switches its windows to fullscreen when
    // the profile the game will use asks for it, and back when this app
    // switched them and now unhooks.
    void onHookChanged(int pid, const std::string& program, bool active);
    // Sends a hook command; why it could not be sent stays in hookError
    // until a later one goes out.
    bool sendHookCommand(std::int32_t pid, hook::HookCommand& command);
    // Applies nameBuf and matchBuf to the selected game profile.
    void commitProfileEditor();
    // An edit of the configuration: saved kSaveDelayNs after the last one.
    void markChanged();

    // One frame of the whole window, inside a library frame.
    void drawFrame();
    void drawHeader();
    void drawHomePage();
    void drawGamesPage();
    void drawNewGameDialog();
    void drawGpusPage();
    void drawSettingsPage();
    void drawConfigStatus();
    // What the footer shows for this state.
    FooterTexts footer() const;

    void applyHomeActions(const HomeActions& actions);
    void applyGamesActions(const GamesActions& actions);
    void applyNewGameActions(const NewGameActions& actions);
    void applySettingsActions(const SettingsActions& actions);
    // Replaces the footer's notice.
    void showNote(std::string text, bool isError);

    // The click-to-hook fields as one record, and back.
    ClickToHook clickToHook() const { return {countdown, nextTick, probing}; }
    void setClickToHook(const ClickToHook& state);

    Platform* platform = nullptr;
    DbusConnection dbus;
    std::unique_ptr<KwinScripting> kwin;
    config::Config config;
    std::vector<gpu::GpuInfo> gpus;
    std::string gpuError;
    install::LayerInstallStatus layer;
    std::string configError;
    // The file on disk could not be read: it is kept beside itself before
    // the first save replaces it.
    bool configUnreadable = false;
    bool configDirty = false;
    // An edit not yet written: from the edit until a save succeeds, so a
    // failed save still counts.
    bool configUnsaved = false;
    // The file as the app last read or wrote it.
    ConfigOnDisk configOnDisk;
    std::int64_t lastConfigCheck = 0;
    std::int64_t saveDue = 0;
    bool lastSaveOk = false;
    std::int32_t page = kPageHome;
    std::string hookProfile = "auto";  // never saved
    std::int32_t countdown = 0;
    std::int64_t nextTick = 0;
    bool probing = false;
    std::string status;
    bool statusIsError = false;
    // The footer's notice of something the app did or could not do (the
    // kept copy of an unreadable configuration, a link that did not open);
    // a newer one replaces it.
    std::string footerNote;
    bool footerNoteIsError = false;
    // A notice of a copy a save kept is news until the save after the one
    // that first let it show: it then gives way to "Saved".
    enum class KeptCopyNote { None, Waiting, Shown };
    KeptCopyNote keptCopyNote = KeptCopyNote::None;
    std::string hookError;  // why the last hook command could not be sent; shown in the footer
    std::vector<hook::HookStatus> running;
    std::int64_t lastRunningRefresh = 0;
    std::set<std::int32_t> fullscreenPids;
    std::int32_t selectedProfile = 0;
    std::array<char, 128> nameBuf{};
    std::array<char, 512> matchBuf{};
    bool newGameOpen = false;
    std::array<char, 128> newGameName{};
    std::array<char, 256> newGameExe{};
    std::vector<std::string> newGameCandidates;
    // The layer install this state drives.
    LayerOps layerOps = programLayerOps();
    // How the configuration is written.
    ConfigWriter writeConfig = [](const config::Config& c, const std::filesystem::path& path,
                                  std::string& error, config::SavedConfig* saved) {
        return config::saveConfig(c, path, error, saved);
    };

private:
    // Reads the configuration file (as at start: its read error, if any,
    // shown in the footer) and loads the profile editor from it.
    void loadConfigFile();
    // Before a save replaces the file: keeps it beside itself when the app
    // did not write what is there (it changed on disk since the app read or
    // wrote it, or the app could not read it) and says so in the footer.
    // False, with the reason, when no copy could be made; the file must then
    // not be replaced.
    bool keepConfigFromDisk(const std::filesystem::path& path, std::string& error);
    // After a save: the file it moved aside is removed when it is the one the
    // app knew, and kept as a changed copy when it was put there while the
    // app saved. False, with the reason, when it could not be kept; it is
    // then put back in place, and a file put there meanwhile takes its name.
    bool settleDisplaced(const config::SavedConfig& saved, std::string& error);
    void noteKeptCopy(const std::filesystem::path& kept, bool unreadable);
    void pollFocusedWindowQuery();
    bool ownWindowFocused() const;
};

// The running games in display order: hooked before idle, then by process
// name byte-wise.
void sortRunningGames(std::vector<hook::HookStatus>& running);

// Whether hooking `program` should switch its window to fullscreen: the
// profile the game will use (chosen by `hookProfile` as the layer chooses)
// upscales and asks for it.
bool fullscreenWanted(const config::Config& config, const std::string& hookProfile,
                      const std::string& program);

}  // namespace kestrelune::ui
