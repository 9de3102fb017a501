/*
 * Draws the Settings page from a read-only AppState: a title, then the click-to-hook card, the
 * configuration file card and the About card, top to bottom. Controls only fill one
 * SettingsActions value, which AppState::drawSettingsPage passes to applySettingsActions after
 * drawing. The install badge, hint and button come from the settings_texts functions; this file
 * lays them out and adds the hand-drawn heart on the support button.
 */
#include "app/pages/settings_page.h"

#include <imgui.h>

#include <cmath>
#include <string>

#include "app/pages/settings_texts.h"
#include "app/state/app_state.h"
#include "app/ui/cards.h"
#include "app/ui/imgui_compat.h"
#include "app/ui/path_text.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "common/config_file.h"
#include "common/version.h"

namespace kestrelune::ui {

namespace {

void layerCard(const AppState& state, SettingsActions& actions) {
    const float s = uiScale;
    beginCard("##layerset", "Click to hook");
    hintText(
        "Installed per user in ~/.local/share/vulkan/implicit_layer.d (no root). In click-to-hook "
        "mode it loads idle into Vulkan programs and only acts on the one you hook; "
        "DISABLE_KESTRELUNE=1 always keeps it out of a program.");
    // The badge and the hint are both derived from the same layer status on each frame.
    const InstallBadge badge = installBadge(state.layer);
    statusBadge(badge.text, badge.level);
    hintText(installHint(state.layer).c_str());

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Hook mode");
    // The combo starts at a fixed 130·s offset so the control lines up with the label column.
    ImGui::SameLine(130.0f * s);
    static constexpr const char* kModes[] = {
        "Click to hook: load idle into every Vulkan program",
        "Launch option only: programs started with KESTRELUNE=1"};
    // Any non-zero stored mode shows as the launch-option entry.
    const int mode = state.config.hookMode != 0 ? 1 : 0;
    // Width -1 lets the combo fill the rest of the line.
    if (beginFittedCombo("##hookmode", kModes[mode], -1.0f)) {
        for (int i = 0; i < 2; ++i) {
            // Picking the mode already in use reports nothing, so only a real change reaches
            // hookMode.
            if (ImGui::Selectable(kModes[i], i == mode) && i != mode) actions.hookMode = i;
        }
        ImGui::EndCombo();
    }

    const InstallButton button = installButton(state.layer);
    if (primaryButton(button.label, button.enabled)) actions.install = true;
    ImGui::SameLine();
    // Uninstall is enabled only while the layer is installed.
    if (secondaryButton("Uninstall", state.layer.installed)) actions.uninstall = true;
    endTile();
}

void configFileCard(SettingsActions& actions) {
    beginCard("##cfgfile", "Configuration file");
    const std::filesystem::path path = config::configPath();
    // The hint shows the path as tildePath gives it; the button below opens the parent folder.
    hintText((tildePath(path.string()) +
              "\nPlain TOML; the layer reads it when a game starts. Set KESTRELUNE_CONFIG to use "
              "another file.")
                 .c_str());
    // The desktop's handler decides what a missing folder does.
    if (pillButton("Open folder")) actions.open = path.parent_path().string();
    endTile();
}

void drawHeart(ImVec2 min, ImVec2 max) {
    // Sizes scale with the font: at a 16 px font, f is about 9.9 and r about 2.9 px.
    const float f = ImGui::GetFontSize() * 0.62f;
    const float r = f * 0.29f;
    // x sits just inside the button's left frame padding, over the blanks in the label; y sits a
    // little above the vertical centre.
    const float cx = min.x + ImGui::GetStyle().FramePadding.x + f * 0.6f;
    const float cy = (min.y + max.y) * 0.5f - f * 0.08f;
    constexpr ImU32 kHeart = 0xFFB672F4;
    ImDrawList* list = ImGui::GetWindowDrawList();
    // Two circles form the lobes, then a triangle spans both, with its tip pointing down.
    list->AddCircleFilled(ImVec2(cx - 0.95f * r, cy - 0.35f * r), r, kHeart, 20);
    list->AddCircleFilled(ImVec2(cx + 0.95f * r, cy - 0.35f * r), r, kHeart, 20);
    const ImVec2 triangle[3] = {ImVec2(cx - 1.9f * r, cy - 0.05f * r),
                                ImVec2(cx + 1.9f * r, cy - 0.05f * r), ImVec2(cx, cy + 2.1f * r)};
    list->AddConvexPolyFilled(triangle, 3, kHeart);
}

void aboutCard(SettingsActions& actions) {
    beginCard("##about", "About");
    compat::pushFont(boldFont, ImGui::GetFontSize());
    ImGui::TextUnformatted("Kestrelune " KESTRELUNE_VERSION);
    compat::popFont();
    hintText(
        "Frame generation: Quorvane Motion, Kestrelune's own engine, open source under the MIT "
        "License.");
    hintText(kAboutCredits);
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    // The blanks leave room for the heart drawn over the label.
    if (pillButton("     Support Kestrelune")) actions.open = kSupportAddress;
    // Drawn after the button so the heart lies over it; the item rect is still that of the button
    // just submitted.
    drawHeart(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    // The hover test still refers to the support button, since no other item has been added since.
    if (ImGui::IsItemHovered())
        tooltip("If you like Kestrelune, you can support its development with any amount.");
    ImGui::SameLine();
    if (pillButton("Help & feedback")) actions.open = kForumAddress;
    ImGui::SameLine();
    if (pillButton("Website")) actions.open = kWebsiteAddress;
    endTile();
}

}  // namespace

SettingsActions drawSettingsPage(const AppState& state) {
    SettingsActions actions;
    compat::pushFont(boldFont, std::roundf(26.0f * uiScale));
    ImGui::TextUnformatted("Settings");
    compat::popFont();
    layerCard(state, actions);
    configFileCard(actions);
    aboutCard(actions);
    return actions;
}

void AppState::drawSettingsPage() {
    applySettingsActions(ui::drawSettingsPage(*this));
}

}  // namespace kestrelune::ui
