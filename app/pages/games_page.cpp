/*
 * Draws the Games page: a profile list on the left and, beside it, cards that edit the selected
 * profile, plus the modal that adds a game. The card functions write slider, combo and checkbox
 * edits straight into the profile and report whether anything changed. List selection, buttons and
 * text commits are gathered into GamesActions or NewGameActions and returned, and AppState's draw
 * methods apply them right after drawing. Profile 0 is Default, and game i in config.games is
 * profile i + 1.
 */
#include "app/pages/games_page.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/pages/games_texts.h"
#include "app/state/app_state.h"
#include "app/ui/cards.h"
#include "app/ui/colours.h"
#include "app/ui/fitted_text.h"
#include "app/ui/imgui_compat.h"
#include "app/ui/path_text.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "common/gpu_presets.h"
#include "common/hex_text.h"

namespace kestrelune::ui {

namespace {

// The editor's fields end with their terminator whatever was written there.
template <std::size_t N>
bool textField(const char* id, std::array<char, N>& buffer, float width) {
    // Setting the last byte to zero keeps the buffer terminated before InputText reads it, even if
    // something filled it to the end.
    buffer[N - 1] = '\0';
    ImGui::SetNextItemWidth(width);
    const bool enter = ImGui::InputText(id, buffer.data(), N, ImGuiInputTextFlags_EnterReturnsTrue);
    // True on Enter, or when the field loses focus after an edit, so a commit fires once per
    // finished edit rather than on every keystroke.
    return enter || ImGui::IsItemDeactivatedAfterEdit();
}

void profileList(AppState& state, GamesActions& actions) {
    const float s = uiScale;
    // The right edge of the list's 270-unit column, taken before the tile moves the cursor; the
    // buttons below wrap against it.
    const float columnRight = ImGui::GetCursorScreenPos().x + 270.0f * s;
    beginTile("##list", nullptr, 0xFF30180D, 10.0f, 270.0f);
    const ImVec2 row(250.0f * s, 0.0f);
    if (ImGui::Selectable("Default (all games)", state.selectedProfile == 0, 0, row))
        actions.select = 0;
    for (std::size_t i = 0; i < state.config.games.size(); ++i) {
        // Row i stands for profile i + 1, because 0 is Default.
        const int number = static_cast<int>(i) + 1;
        const std::string& name = state.config.games[i].name;
        const FittedText fitted = fitText(name, row.x);
        // Pushing the index as an ID keeps rows apart when two games share a name or the same
        // shortened text.
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::Selectable(fitted.shown.c_str(), state.selectedProfile == number, 0, row))
            actions.select = number;
        if (fitted.cut && ImGui::IsItemHovered()) tooltip(name.c_str());
        ImGui::PopID();
    }
    ImGui::Dummy(ImVec2(250.0f * s, 8.0f * s));
    endTile();
    // The buttons keep to the list's column: one that would run past it, under
    // the editor, starts the next line.
    if (primaryButton("Add game", true)) actions.addGame = true;
    sameLineIfFits(darkButtonWidth("Duplicate"), columnRight);
    if (pillButton("Duplicate")) actions.duplicate = true;
    sameLineIfFits(darkButtonWidth("Remove"), columnRight);
    // The enabling argument is false for Default (profile 0), so only a game profile can be
    // removed.
    if (secondaryButton("Remove", state.selectedProfile > 0)) actions.remove = true;
}

void identityCard(AppState& state, GamesActions& actions, float w) {
    beginCard("##ident", "Game");
    labelRow("Name");
    // The name and executable edits only raise commitEditor; the text stays in the state's buffers
    // until the returned actions are applied.
    if (textField("##name", state.nameBuf, w)) actions.commitEditor = true;
    labelRow("Executables");
    if (textField("##match", state.matchBuf, w)) actions.commitEditor = true;
    hintText(
        "Comma-separated. Proton games match their Windows .exe name; native games their Linux "
        "binary name.");
    endTile();
}

bool percentSlider(const char* label, const char* id, double& value, int min, int max, float w) {
    labelRow(label);
    // The fraction is shown as a whole percent, so 0.755 shows as 76. The value is written back
    // only when the slider reports a change, so an untouched 0.755 keeps its precision, while a
    // drag to 50 stores 0.5.
    int v = static_cast<int>(std::lround(value * 100.0));
    if (!intSlider(id, &v, min, max, "%d%%", w)) return false;
    value = v / 100.0;
    return true;
}

bool optionCombo(const char* id, std::span<const config::EnumOption> options, std::int32_t& value,
                 float w) {
    // A value that matches no option previews as "?". If two options share a value, the last match
    // is shown.
    const config::EnumOption* current = nullptr;
    for (const config::EnumOption& o : options)
        if (o.value == value) current = &o;
    bool changed = false;
    if (beginFittedCombo(id, current ? current->label : "?", w)) {
        for (const config::EnumOption& o : options) {
            if (ImGui::Selectable(o.label, o.value == value)) {
                value = o.value;
                changed = true;
            }
        }
        ImGui::EndCombo();
    }
    return changed;
}

bool frameGenGpuCombo(config::Profile& p, const std::vector<gpu::GpuInfo>& gpus, float w) {
    bool changed = false;
    labelRow("Frame gen GPU");
    if (beginFittedCombo("##fggpu", frameGenGpuPreview(p.frameGenGpu, gpus).c_str(), w)) {
        // An empty frameGenGpu means the GPU that renders the game.
        if (ImGui::Selectable("Same GPU as the game", p.frameGenGpu.empty())) {
            p.frameGenGpu.clear();
            changed = true;
        }
        for (const gpu::GpuInfo& g : gpus) {
            const std::string hex = uuidHex(g.uuid);
            // The UUID keeps two GPUs of one model apart.
            const std::string label = shortGpuName(g) + "##" + hex;
            // Entries are matched and stored by their UUID hex text, which is the form the profile
            // keeps.
            if (ImGui::Selectable(label.c_str(), p.frameGenGpu == hex)) {
                p.frameGenGpu = hex;
                changed = true;
            }
        }
        ImGui::EndCombo();
    }
    return changed;
}

bool frameGenerationCard(config::Profile& p, const std::vector<gpu::GpuInfo>& gpus, float w) {
    bool changed = false;
    beginCard("##fg", "Frame generation");
    changed |= checkBox("Generate frames", &p.frameGen);
    // Everything down to HDR is greyed while frame generation is off. Disabled blocks nest, so the
    // multiplier is also greyed while adaptive is on, and "Up to" is greyed while it is off.
    ImGui::BeginDisabled(!p.frameGen);

    ImGui::BeginDisabled(p.adaptive);
    labelRow("Multiplier");
    if (beginFittedCombo("##mult", multiplierText(p.multiplier).c_str(), w)) {
        // Offers the fixed multipliers 2 through 8.
        for (int m = 2; m <= 8; ++m) {
            if (ImGui::Selectable(multiplierText(m).c_str(), m == p.multiplier)) {
                p.multiplier = m;
                changed = true;
            }
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();

    changed |= checkBox("Adaptive: fill the display's refresh rate", &p.adaptive);
    ImGui::BeginDisabled(!p.adaptive);
    labelRow("Up to");
    // text holds the preview first and is then reused for each item's label inside the open combo.
    char text[32];
    std::snprintf(text, sizeof text, "%dx", p.maxMultiplier);
    if (beginFittedCombo("##maxm", text, w)) {
        for (int m = 2; m <= 8; ++m) {
            std::snprintf(text, sizeof text, "%dx", m);
            if (ImGui::Selectable(text, m == p.maxMultiplier)) {
                p.maxMultiplier = m;
                changed = true;
            }
        }
        ImGui::EndCombo();
    }
    labelRow("Real frames only below");
    int minFps = static_cast<int>(std::lround(p.minBaseFps));
    // At 0 the slider reads "Off". minBaseFps is rounded to whole fps for display and overwritten
    // only on a change.
    if (intSlider("##minfps", &minFps, 0, 120, minFps == 0 ? "Off" : "%d fps", w)) {
        p.minBaseFps = minFps;
        changed = true;
    }
    ImGui::EndDisabled();
    hintText(
        "Adaptive generates as many frames as your display shows (2.5x, 3.2x...) and times each "
        "one to when it's shown: the smoothest option. Use it with V-Sync.");
    changed |= percentSlider("Flow scale", "##flow", p.flowScale, 25, 100, w);
    hintText("Lower flow scale is faster; 50-75% suits 1440p and 4K.");
    changed |= checkBox("Performance mode (faster motion estimation, for weaker GPUs)",
                        &p.performanceMode);
    changed |= checkBox("HDR", &p.hdr);
    ImGui::EndDisabled();

    // Present mode lies outside both disabled blocks, so it stays editable even with frame
    // generation off.
    labelRow("Present mode");
    changed |= optionCombo("##present", config::presentModeOptions, p.presentMode, w);

    ImGui::BeginDisabled(!p.frameGen);
    changed |= frameGenGpuCombo(p, gpus, w);
    // The monitor checkbox applies only when a separate frame generation GPU is chosen, so it
    // appears only then.
    if (p.frameGenGpu.empty()) {
        hintText("Frame generation runs on the GPU that renders the game.");
    } else {
        changed |= checkBox("My monitor is connected to the frame generation GPU",
                            &p.displayOnFrameGenGpu);
        hintText(
            "Dual-GPU: the game renders on its GPU and this one generates the frames. With the "
            "monitor on this GPU, it shows them too and nothing goes back over PCIe.");
    }
    ImGui::EndDisabled();
    endTile();
    return changed;
}

bool upscalingCard(config::Profile& p, float w) {
    bool changed = false;
    beginCard("##scale", "Upscaling");
    labelRow("Scaler");
    changed |= optionCombo("##scaler", config::scalingOptions, p.scaling, w);
    // Render resolution and the fullscreen option are greyed while scaling is off; sharpness is
    // additionally greyed unless the scaler is kScalingFsr1.
    ImGui::BeginDisabled(p.scaling == config::kScalingOff);
    changed |= percentSlider("Render resolution", "##rs", p.renderScale, 33, 100, w);
    ImGui::BeginDisabled(p.scaling != config::kScalingFsr1);
    changed |= percentSlider("Sharpness", "##sharp", p.sharpness, 0, 100, w);
    ImGui::EndDisabled();
    changed |= checkBox("Make the game fullscreen when hooked", &p.fullscreenOnHook);
    ImGui::EndDisabled();
    hintText(
        "When hooked, the game renders at the render resolution and is upscaled to the full "
        "window. Set the game itself to windowed or borderless. Integer and nearest neighbor suit "
        "pixel-art games.");
    endTile();
    return changed;
}

bool compatibilityCard(config::Profile& p, float w) {
    bool changed = false;
    beginCard("##compat", "Compatibility");
    // The stored reportGpu text is parsed every frame. If it does not parse, the combo shows the
    // real-GPU entry as chosen.
    const std::optional<gpu::ReportedGpu> choice = gpu::parseReportGpu(p.reportGpu);
    labelRow("Report GPU as");
    constexpr const char* kRealGpu = "The real GPU (no change)";
    if (beginFittedCombo("##reportgpu", choice ? choice->name.c_str() : kRealGpu, w)) {
        if (ImGui::Selectable(kRealGpu, !choice)) {
            p.reportGpu.clear();
            changed = true;
        }
        // Because vendor starts at 0, the first preset always gets a separator. After that, a
        // separator is added each time the vendor id changes from the preset before it.
        std::uint32_t vendor = 0;
        for (const gpu::GpuPreset& preset : gpu::gpuPresets()) {
            if (preset.vendorId != vendor) {
                vendor = preset.vendorId;
                compat::separatorText(presetVendorTitle(vendor));
            }
            const std::string value = gpu::reportGpuValue(preset);
            const std::string label = preset.name + "##" + value;
            // A preset counts as chosen by matching vendor and device id, not by its name.
            const bool selected = choice && choice->vendorId == preset.vendorId &&
                                  choice->deviceId == preset.deviceId;
            if (ImGui::Selectable(label.c_str(), selected)) {
                p.reportGpu = value;
                changed = true;
            }
        }
        ImGui::EndCombo();
    }
    hintText(
        "For games that refuse to start on GPUs they don't list as supported: the game is told it "
        "runs on the GPU chosen here. Your own GPU still does the work, so it can't add features "
        "the game really needs. Applies when the game starts. Same-brand choices are the safest.");
    endTile();
    return changed;
}

void launchOptionCard(const config::Profile& p, bool game) {
    beginCard("##launch", "Steam launch option");
    hintText("Instead of hooking from Home, start the game with frame generation on:");
    const std::string option = steamLaunchOption(game, p.name);
    // The Copy button keeps its place at the end of the line; Copy takes the
    // whole option however it is shown.
    const float room = ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x -
                       darkButtonWidth("Copy");
    const FittedText fitted = fitText(option, room);
    ImGui::PushStyleColor(ImGuiCol_Text, colours::kTitle);
    ImGui::TextUnformatted(fitted.shown.c_str());
    ImGui::PopStyleColor();
    if (fitted.cut && ImGui::IsItemHovered()) tooltip(option.c_str());
    ImGui::SameLine();
    // Only through the platform's clipboard, when the window installed one.
    if (pillButton("Copy") && ImGui::GetIO().SetClipboardTextFn)
        ImGui::GetIO().SetClipboardTextFn(ImGui::GetIO().ClipboardUserData, option.c_str());
    endTile();
}

}  // namespace

GamesActions drawGamesPage(AppState& state) {
    const float s = uiScale;
    GamesActions actions;
    compat::pushFont(boldFont, std::roundf(26.0f * s));
    ImGui::TextUnformatted("Games");
    compat::popFont();
    hintText(
        "Each game can have its own settings. Games without a profile use Default. Changes are "
        "saved automatically and apply the next time you hook the game (or start it).");

    ImGui::BeginGroup();
    profileList(state, actions);
    ImGui::EndGroup();

    // The editor column starts 50 units past the list's 270-unit width, both scaled.
    ImGui::SameLine(270.0f * s + 50.0f * s);
    ImGui::BeginGroup();
    const bool game = isGameSelected(state.config, state.selectedProfile);
    config::Profile& p = selectedProfileOf(state.config, state.selectedProfile);
    // Leaves 230 scaled units of the remaining width for labels and padding, but never goes below
    // 200. Example: at scale 1 with 700 units left, w is 700 - 190 - 40 = 470.
    const float w = std::max(ImGui::GetContentRegionAvail().x - 190.0f * s - 40.0f * s, 200.0f * s);
    if (game) identityCard(state, actions, w);
    // `|=` always evaluates the call, unlike `||`, so every card is still drawn after an earlier
    // one reports a change.
    bool changed = frameGenerationCard(p, state.gpus, w);
    changed |= upscalingCard(p, w);
    changed |= compatibilityCard(p, w);
    launchOptionCard(p, game);
    if (changed) actions.profileChanged = true;
    ImGui::EndGroup();
    return actions;
}

NewGameActions drawNewGameDialog(AppState& state) {
    const float s = uiScale;
    NewGameActions actions;
    // The open request is a one-shot flag: OpenPopup is called once and the flag is cleared, and
    // the modal stays open by itself until it is closed.
    if (state.newGameOpen) {
        ImGui::OpenPopup("New game");
        state.newGameOpen = false;
    }
    // The width is fixed at 520 scaled units; a height of 0 lets the modal fit its contents.
    ImGui::SetNextWindowSize(ImVec2(520.0f * s, 0.0f), ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(22.0f * s, 20.0f * s));
    if (ImGui::BeginPopupModal("New game", nullptr,
                               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize)) {
        compat::pushFont(boldFont, fontSize);
        ImGui::PushStyleColor(ImGuiCol_Text, colours::kTitle);
        ImGui::TextUnformatted("New game");
        ImGui::PopStyleColor();
        compat::popFont();

        if (beginFittedCombo("##running", "Pick a running program...", -1.0f)) {
            for (std::size_t i = 0; i < state.newGameCandidates.size(); ++i) {
                ImGui::PushID(static_cast<int>(i));
                // A picked program is only returned in actions.picked; it is not written into the
                // fields here.
                if (ImGui::Selectable(state.newGameCandidates[i].c_str(), false))
                    actions.picked = state.newGameCandidates[i];
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        // Terminates both buffers before InputText reads them, as textField does for the editor.
        state.newGameName.back() = '\0';
        state.newGameExe.back() = '\0';
        ImGui::SetNextItemWidth(-1.0f);
        ImGui::InputTextWithHint("##nn", "Profile name, e.g. Elden Ring", state.newGameName.data(),
                                 state.newGameName.size());
        ImGui::SetNextItemWidth(-1.0f);
        ImGui::InputTextWithHint("##ne", "Executable, e.g. eldenring.exe", state.newGameExe.data(),
                                 state.newGameExe.size());
        hintText(
            "Start the game first to pick it from the list. Proton games match their Windows .exe "
            "name; native games match the Linux binary name.");
        // Add is enabled only while isFreeGameName accepts the typed profile name.
        if (primaryButton("Add", isFreeGameName(state.config, bufferText(state.newGameName)))) {
            actions.add = true;
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (pillButton("Cancel")) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    // Pops the padding whether or not the modal was shown, matching the push made before
    // BeginPopupModal.
    ImGui::PopStyleVar();
    return actions;
}

// The page's actions are applied before the dialog is drawn in the same frame.
void AppState::drawGamesPage() {
    applyGamesActions(ui::drawGamesPage(*this));
    drawNewGameDialog();
}

void AppState::drawNewGameDialog() {
    applyNewGameActions(ui::drawNewGameDialog(*this));
}

}  // namespace kestrelune::ui
