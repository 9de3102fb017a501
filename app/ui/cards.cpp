/*
 * Draws cards and tiles as child regions sized to their content. The background colour and padding
 * are pushed before the child begins and item spacing inside it, so every begin needs endTile to
 * pop them in reverse.
 */
#include "app/ui/cards.h"

#include "app/ui/colours.h"
#include "app/ui/imgui_compat.h"
#include "app/ui/theme.h"

namespace kestrelune::ui {

namespace {

void beginRegion(const char* id, const char* title, ImU32 background, ImVec2 padding, float width) {
    const float s = uiScale;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, background);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(padding.x * s, padding.y * s));
    // Width 0 fills the free space; the height is replaced by the one measured on the previous
    // frame.
    compat::beginChild(id, ImVec2(width, 0.0f),
                       compat::ChildFlagsBorders | compat::ChildFlagsAlwaysUseWindowPadding |
                           compat::ChildFlagsAutoResizeY);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10.0f * s, 9.0f * s));
    if (title) {
        compat::pushFont(boldFont, fontSize);
        ImGui::PushStyleColor(ImGuiCol_Text, colours::kTitle);
        ImGui::TextUnformatted(title);
        ImGui::PopStyleColor();
        compat::popFont();
    }
}

}  // namespace

void beginCard(const char* id, const char* title) {
    beginRegion(id, title, colours::kCardBg, ImVec2(20.0f, 18.0f), 0.0f);
}

void beginTile(const char* id, const char* title, ImU32 background, float padding, float width) {
    // The width is scaled here, the padding inside beginRegion; vertical padding is two pixels
    // less.
    beginRegion(id, title, background, ImVec2(padding, padding - 2.0f), width * uiScale);
}

void endTile() {
    // The region ends with the card's item spacing removed and its padding
    // still in place.
    ImGui::PopStyleVar();
    compat::endChild();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
}

void labelRow(const char* label) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    ImGui::SameLine(190.0f * uiScale);
}

void sameLineIfFits(float width, float right) {
    // The next item would start one item spacing right of the last item's edge.
    const float start = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x;
    if (start + width <= right) ImGui::SameLine();
}

}  // namespace kestrelune::ui
