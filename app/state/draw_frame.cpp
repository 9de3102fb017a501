// The frame of the whole window: the housekeeping on the app state, then the
// root window with the header, the current page and the footer.
#include <imgui.h>
#include <unistd.h>

#include "app/monotonic_clock.h"
#include "app/pages/footer.h"
#include "app/pages/gpus_page.h"
#include "app/pages/header.h"
#include "app/state/app_state.h"
#include "app/state/window_focus.h"
#include "app/ui/colours.h"
#include "app/ui/imgui_compat.h"
#include "app/ui/theme.h"
#include "common/config_file.h"
#include "common/hook_lookup.h"

namespace kestrelune::ui {

void AppState::drawHeader() {
    // A click on the header switches the page for the rest of this frame; no click leaves it.
    if (const std::optional<int> clicked = ui::drawHeader(page)) page = *clicked;
}

void AppState::drawGpusPage() {
    // The new list shows from the next frame on.
    if (ui::drawGpusPage(gpus, gpuError)) refreshGpus();
}

FooterTexts AppState::footer() const {
    return footerTexts(config::configPath().string(), configError, lastSaveOk, footerNote,
                       footerNoteIsError, hookError);
}

void AppState::drawConfigStatus() {
    ui::drawConfigStatus(footer());
}

bool AppState::editInProgress() const {
    // The library's view from the last frame: the item the user holds or
    // types in stays active until let go, and a combo's list is a popup.
    return newGameOpen || ImGui::IsAnyItemActive() ||
           ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopup);
}

bool AppState::ownWindowFocused() const {
    return windowHasFocus(platform);
}

void AppState::pollFocusedWindowQuery() {
    FocusedWindowQuery query;
    // Returns at once until the KWin probe has ended. Only then is probing cleared and the outcome
    // handled, so this runs every frame until that point.
    if (!kwin->pollProbe(query.window, query.error)) return;
    probing = false;
    // Asked after the query ends, so it reflects focus at that moment.
    query.ownWindowFocused = ownWindowFocused();
    query.ownPid = static_cast<std::int32_t>(::getpid());
    const HookServices services{[](std::int32_t pid) { return hook::findHookedFor(pid); },
                                [this](std::int32_t pid, hook::HookCommand& command) {
                                    return sendHookCommand(pid, command);
                                }};
    const HookOutcome outcome = hookFocusedWindow(query, hookProfile, services);
    // Only a sent command switches fullscreen. The refresh stamp is then set 0.6 s (1 s minus 0.4
    // s) in the past, so the running list is read again 0.4 s later instead of a full second.
    if (outcome.hooked) {
        onHookChanged(outcome.windowPid, outcome.process, true);
        // Read again once the game has taken the command.
        lastRunningRefresh = monotonicNs() - (kRunningRefreshNs - kRefreshAfterHookNs);
    }
    // Every finished query replaces the status line, whether it failed or not.
    status = outcome.status.text;
    statusIsError = outcome.status.isError;
}

void AppState::drawFrame() {
    const std::int64_t now = monotonicNs();
    // A due save takes this frame's turn over the disk check, so the file is never reread in the
    // frame that writes it. The check also waits while the user is mid-edit.
    if (configDirty && now >= saveDue)
        saveIfDirty();
    else if (now - lastConfigCheck >= kConfigCheckNs && !editInProgress())
        followConfigOnDisk();
    kwin->unloadFullscreenIfDue();

    // The countdown steps a copy of the three fields, which is written back right after.
    ClickToHook clock = clickToHook();
    const bool wasProbing = clock.probing;
    if (const std::optional<StatusLine> line = stepCountdown(clock, now)) {
        status = line->text;
        statusIsError = line->isError;
    }
    setClickToHook(clock);
    // Starts the KWin probe only on the frame probing turns on, and not while one already runs;
    // its deadline is set kProbeTimeoutNs ahead.
    if (probing && !wasProbing && !kwin->probing) {
        kwin->probing = true;
        kwin->kwinAvailable = kwin->startProbe();
        kwin->probeDeadline = monotonicNs() + kProbeTimeoutNs;
    }
    // Polled in the frame the probe starts, then in every frame until it answers.
    if (probing) pollFocusedWindowQuery();
    if (now - lastRunningRefresh > kRunningRefreshNs) refreshRunningGames();

    const float s = uiScale;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos, ImGuiCond_Always);
    ImGui::SetNextWindowSize(viewport->Size, ImGuiCond_Always);
    ImGui::Begin("##root", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    drawHeader();

    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(32.0f * s, 26.0f * s));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, colours::kPageBg);
    // Room for the footer below the page.
    compat::beginChild(
        "##page",
        ImVec2(ImGui::GetWindowWidth(), ImGui::GetContentRegionAvail().y - ImGui::GetFrameHeight()),
        compat::ChildFlagsAlwaysUseWindowPadding);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(14.0f * s, 16.0f * s));
    // Any page number other than the first three draws the settings page.
    switch (page) {
        case kPageHome:
            drawHomePage();
            break;
        case kPageGames:
            drawGamesPage();
            break;
        case kPageGpus:
            drawGpusPage();
            break;
        default:
            drawSettingsPage();
            break;
    }
    // Pops run in reverse order of the pushes, so the footer below is drawn with the root window's
    // own style.
    ImGui::PopStyleVar();
    compat::endChild();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();

    drawConfigStatus();
    ImGui::End();
}

}  // namespace kestrelune::ui
