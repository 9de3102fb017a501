// What the pages asked for, carried out on the app state.
#include <imgui.h>
#include <unistd.h>

#include <algorithm>

#include "app/monotonic_clock.h"
#include "app/state/app_state.h"
#include "app/ui/open_external.h"
#include "common/process_scan.h"

namespace kestrelune::ui {

namespace {

// After a hook from the table the list is read again this much sooner than
// its usual age, once the game has had time to answer.
constexpr std::int64_t kRefreshSoonNs = kRunningRefreshNs - kRefreshAfterHookNs;

}  // namespace

void AppState::applyHomeActions(const HomeActions& actions) {
    if (actions.hookProfile) hookProfile = *actions.hookProfile;
    if (actions.hookDelay) {
        config.hookDelay = std::clamp(*actions.hookDelay, 1, 60);
        markChanged();
    }
    if (actions.startPressed) {
        ClickToHook state = clickToHook();
        if (const std::optional<StatusLine> line =
                pressStart(state, config.hookDelay, monotonicNs())) {
            status = line->text;
            statusIsError = line->isError;
        }
        setClickToHook(state);
    }
    if (actions.setUpClickToHook) {
        config.hookMode = 0;
        markChanged();
        std::string error;
        if (!layerOps.install(true, error)) {
            status = error;
            statusIsError = true;
        }
        refreshLayerStatus();
    }
    if (actions.installLayer) {
        // The tile's result shows in its badge; the hook mode stays.
        std::string error;
        (void)layerOps.install(config.hookMode == 0, error);
        refreshLayerStatus();
    }
    if (actions.toggle) {
        const HookToggle& toggle = *actions.toggle;
        hook::HookCommand command;
        command.active = toggle.active;
        command.profile = hookProfile;
        command.sequence = 0;
        // A failed write shows in the footer and as the unchanged row at the
        // next refresh.
        (void)sendHookCommand(toggle.pid, command);
        if (const std::optional<hook::HookStatus> entry = hook::readHookStatus(toggle.pid))
            onHookChanged(toggle.pid, entry->process, toggle.active);
        lastRunningRefresh = monotonicNs() - kRefreshSoonNs;
    }
}

void AppState::applyGamesActions(const GamesActions& actions) {
    // Typed text belongs to the profile that was selected while it was typed.
    if (actions.commitEditor) commitProfileEditor();
    if (actions.profileChanged) markChanged();
    if (actions.select) {
        selectedProfile = *actions.select;
        loadProfileEditor();
    }
    if (actions.addGame) {
        newGameOpen = true;
        copyCut(newGameName, "");
        copyCut(newGameExe, "");
        newGameCandidates = candidateLabels(hook::scanProcesses());
    }
    if (actions.duplicate) {
        selectedProfile = duplicateProfile(config, selectedProfile);
        loadProfileEditor();
        markChanged();
    }
    if (actions.remove && isGameSelected(config, selectedProfile)) {
        selectedProfile = removeProfile(config, selectedProfile);
        loadProfileEditor();
        markChanged();
    }
}

void AppState::applyNewGameActions(const NewGameActions& actions) {
    if (actions.picked) {
        const std::string program = programOfLabel(*actions.picked);
        copyCut(newGameExe, program);
        if (bufferText(newGameName).empty()) copyCut(newGameName, gameNameForProgram(program));
    }
    if (actions.add) {
        const std::string name = bufferText(newGameName);
        if (!isFreeGameName(config, name)) return;
        selectedProfile = addGame(config, name, bufferText(newGameExe));
        loadProfileEditor();
        markChanged();
    }
}

void AppState::applySettingsActions(const SettingsActions& actions) {
    std::string error;  // the page shows the state read back, not the error
    if (actions.hookMode) {
        config.hookMode = *actions.hookMode != 0 ? 1 : 0;
        markChanged();
        // The manifest follows the mode: click to hook names no enable variable.
        if (layer.installed) {
            (void)layerOps.install(config.hookMode == 0, error);
            refreshLayerStatus();
        }
    }
    if (actions.install) {
        (void)layerOps.install(config.hookMode == 0, error);
        refreshLayerStatus();
    }
    if (actions.uninstall) {
        (void)layerOps.uninstall(error);
        refreshLayerStatus();
    }
    if (actions.open) {
        std::string openError;
        if (!openExternal(*actions.open, openError)) {
            showNote("Could not open " + *actions.open + ": " + openError, true);
        } else if (footerNoteIsError) {
            // A link that opens answers an earlier one that did not.
            showNote({}, false);
        }
    }
}

}  // namespace kestrelune::ui
