/*
 * Wraps Dear ImGui behind the app's own flags: child regions that grow to their content, fonts
 * picked by nearest size, and style scaling. beginChild and endChild share a stack of open
 * children, so each beginChild must be closed by endChild in nesting order; the height measured at
 * the end is kept in the parent window's storage and used as the child's height on the next frame.
 * addFace registers groups of sizes that pushFont searches; clearFaces empties them.
 */
#include "app/ui/imgui_compat.h"

#include <imgui_internal.h>

#include <cmath>
#include <vector>

namespace kestrelune::ui::compat {

namespace {

struct OpenChild {
    ImGuiID key;  // in the parent window's storage
    bool autoResizeY;
};

std::vector<OpenChild>& openChildren() {
    static std::vector<OpenChild> stack;
    return stack;
}

std::vector<std::vector<ImFont*>>& faces() {
    static std::vector<std::vector<ImFont*>> list;
    return list;
}

// Kept apart from the library's own keys for the same id.
constexpr ImGuiID kHeightKeySalt = 0x6B657374;

}  // namespace

bool beginChild(const char* id, ImVec2 size, int childFlags, ImGuiWindowFlags windowFlags) {
    ImGuiWindow* parent = ImGui::GetCurrentWindow();
    const ImGuiID key = parent->GetID(id) ^ kHeightKeySalt;
    const bool autoResizeY = (childFlags & ChildFlagsAutoResizeY) != 0;
    // A child never measured starts 1 pixel tall and takes its real height one frame later.
    if (autoResizeY) size.y = parent->StateStorage.GetFloat(key, 1.0f);
    if (childFlags & ChildFlagsAlwaysUseWindowPadding)
        windowFlags |= ImGuiWindowFlags_AlwaysUseWindowPadding;
    openChildren().push_back({key, autoResizeY});
    return ImGui::BeginChild(id, size, (childFlags & ChildFlagsBorders) != 0, windowFlags);
}

void endChild() {
    const OpenChild child = openChildren().back();
    openChildren().pop_back();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // A skipped region laid nothing out: its old height stays.
    const bool measured = child.autoResizeY && !window->SkipItems;
    // Content extent plus top and bottom padding, read before EndChild leaves this window: content
    // 100 tall with padding 9 gives 118.
    const float height =
        window->DC.CursorMaxPos.y - window->DC.CursorStartPos.y + 2.0f * window->WindowPadding.y;
    ImGui::EndChild();
    // After EndChild the parent is current again, whose storage the key belongs to; the height is
    // rounded up to whole pixels.
    if (measured) ImGui::GetCurrentWindow()->StateStorage.SetFloat(child.key, std::ceil(height));
}

void scaleAllSizes(ImGuiStyle& style, float scale) {
    style.ScaleAllSizes(scale);
    style.WindowBorderSize = std::trunc(style.WindowBorderSize * scale);
    style.ChildBorderSize = std::trunc(style.ChildBorderSize * scale);
    style.PopupBorderSize = std::trunc(style.PopupBorderSize * scale);
    style.FrameBorderSize = std::trunc(style.FrameBorderSize * scale);
    style.TabBorderSize = std::trunc(style.TabBorderSize * scale);
}

void addFace(ImFont* const* fonts, int count) {
    faces().emplace_back(fonts, fonts + count);
}

void clearFaces() {
    faces().clear();
}

void pushFont(ImFont* face, float size) {
    // Starting from the face itself, a face in no group is pushed unchanged.
    ImFont* best = face;
    for (const std::vector<ImFont*>& sizes : faces()) {
        bool member = false;
        for (ImFont* f : sizes)
            member = member || f == face;
        if (!member) continue;
        for (ImFont* f : sizes) {
            // Strict comparison keeps the earlier of two equally near sizes: from 13 in a group of
            // 13, 16 and 20, a request of 18 picks 16, since 20 is only as near.
            if (std::fabs(f->FontSize - size) < std::fabs(best->FontSize - size)) best = f;
        }
        // Only the first group holding the face is searched.
        break;
    }
    ImGui::PushFont(best);
}

void popFont() {
    ImGui::PopFont();
}

bool itemDisabled() {
    return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
}

bool itemHoveredShortDelay() {
    return ImGui::IsItemHovered();
}

void separatorText(const char* label) {
    ImGui::TextUnformatted(label);
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float gap = GImGui->Style.ItemSpacing.x;
    const float right = window->WorkRect.Max.x;
    // Floored so the one-pixel line falls on a whole pixel row.
    const float y = std::floor((min.y + max.y) * 0.5f);
    // Drawn only when room is left between the label plus one item spacing and the work area's
    // right edge.
    if (max.x + gap < right) {
        window->DrawList->AddLine(ImVec2(max.x + gap, y), ImVec2(right, y),
                                  ImGui::GetColorU32(ImGuiCol_Separator), 1.0f);
    }
}

}  // namespace kestrelune::ui::compat
