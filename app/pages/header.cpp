/*
 * Draws the header band across the top of the current window: a gradient background, the title
 * shaded left to right, four navigation pills, and a badge with the version text at the right
 * edge. It returns the page whose pill was pressed, if any, and leaves the cursor at the band's
 * bottom so page content starts below it.
 */
#include "app/pages/header.h"

#include <imgui_internal.h>

#include <cmath>

#include "app/ui/colours.h"
#include "app/ui/imgui_compat.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "common/version.h"

namespace kestrelune::ui {

namespace {

constexpr float kBandHeight = 62.0f;
constexpr const char* kBrand = "Quorvane Motion";
constexpr const char* kVersion = "v" KESTRELUNE_VERSION;
constexpr const char* kNavLabels[] = {"Home", "Games", "GPUs", "Settings"};

}  // namespace

std::optional<int> drawHeader(int currentPage) {
    const float s = uiScale;
    const ImVec2 p = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    const float bandBottom = p.y + kBandHeight * s;
    ImDrawList* list = ImGui::GetWindowDrawList();

    constexpr ImU32 kBandLeft = 0xFF331A0D;
    constexpr ImU32 kBandRight = 0xFF30160A;
    list->AddRectFilledMultiColor(p, ImVec2(p.x + size.x, bandBottom), kBandLeft, kBandRight,
                                  kBandRight, kBandLeft);
    list->AddLine(ImVec2(p.x, bandBottom - 1.0f), ImVec2(p.x + size.x, bandBottom - 1.0f),
                  colours::kBorder, 1.0f);

    // The title runs from cyan on the left to green on the right.
    ImGui::SetCursorScreenPos(ImVec2(p.x + 24.0f * s, p.y + 16.0f * s));
    compat::pushFont(boldFont, std::roundf(22.0f * s));
    // Records the vertex count before the title, so the gradient recolours only the title's
    // vertices; ShadeVerts keeps each vertex's alpha.
    const int titleFirstVertex = list->VtxBuffer.Size;
    ImGui::TextUnformatted("Kestrelune");
    const ImVec2 titleMin = ImGui::GetItemRectMin();
    const float titleWidth = ImGui::GetItemRectSize().x;
    ImGui::ShadeVertsLinearColorGradientKeepAlpha(
        list, titleFirstVertex, list->VtxBuffer.Size, titleMin,
        ImVec2(titleMin.x + titleWidth, bandBottom), colours::kAccentStart, colours::kAccentEnd);
    compat::popFont();
    ImGui::SameLine(0.0f, 34.0f * s);

    std::optional<int> clicked;
    float x = ImGui::GetCursorScreenPos().x;
    // Pages 0 to 3 follow kNavLabels order, and the index is the value returned when a pill is
    // pressed.
    for (int page = 0; page < 4; ++page) {
        ImGui::SetCursorScreenPos(ImVec2(x, p.y + 13.0f * s));
        compat::pushFont(boldFont, ImGui::GetFontSize());
        ImVec2 min, max;
        bool hovered = false, held = false;
        const bool pressed = pressableItem(kNavLabels[page], min, max, hovered, held, true, 18.0f);
        // Using half the pill's height as the corner radius gives fully rounded ends.
        const float rounding = (max.y - min.y) * 0.5f;
        ImU32 label = 0xFFDBBBA9;
        if (page == currentPage) {
            // The current page's pill is filled white and then shaded with the accent gradient,
            // which keeps the fill's alpha; its label switches to the dark colour.
            const int first = list->VtxBuffer.Size;
            list->AddRectFilled(min, max, colours::kWhite, rounding);
            ImGui::ShadeVertsLinearColorGradientKeepAlpha(
                list, first, list->VtxBuffer.Size, min, ImVec2(max.x, min.y), colours::kAccentStart,
                colours::kAccentEnd);
            label = colours::kDarkLabel;
        } else if (hovered) {
            list->AddRectFilled(min, max, 0x0DFFFFFF, rounding);
            label = colours::kWhite;
        }
        drawCenteredText(kNavLabels[page], label, min, max);
        compat::popFont();
        if (pressed) clicked = page;
        // Each pill starts 6 scaled units after the right edge of the one before it.
        x = max.x + 6.0f * s;
    }

    const float badgeFont = std::roundf(12.5f * s);
    compat::pushFont(boldFont, badgeFont);
    const ImVec2 brandSize = ImGui::CalcTextSize(kBrand);
    compat::popFont();
    const float versionWidth = ImGui::CalcTextSize(kVersion).x;
    // The badge's left edge is worked back from the window's right edge: a 24-unit margin, the
    // version text, a 12-unit gap, then the badge (brand text plus 22 units of padding). Example:
    // at scale 1 in a 1180-wide window, with the brand 100 wide and the version 30 wide, x = 1180
    // - 24 - 30 - 12 - 122 = 992.
    ImGui::SetCursorScreenPos(
        ImVec2(p.x + size.x - 24.0f * s - versionWidth - 12.0f * s - (brandSize.x + 22.0f * s),
               p.y + 17.0f * s));

    compat::pushFont(boldFont, badgeFont);
    const ImVec2 badgeMin = ImGui::GetCursorScreenPos();
    const ImVec2 badgeMax(badgeMin.x + brandSize.x + 22.0f * s,
                          badgeMin.y + brandSize.y + 8.0f * s);
    // ItemSize reserves the badge's rectangle in the layout, so the SameLine after it puts the
    // version 12 units to its right.
    ImGui::ItemSize(ImRect(badgeMin, badgeMax));
    list->AddRectFilled(badgeMin, badgeMax, 0x1AEED322, 10.0f * s);
    list->AddRect(badgeMin, badgeMax, 0x5AEED322, 10.0f * s, 0, 1.0f);
    drawCenteredText(kBrand, colours::kTitle, badgeMin, badgeMax);
    compat::popFont();

    ImGui::SameLine(0.0f, 12.0f * s);
    // Keeps the x that SameLine chose but moves the version down to 21 scaled units below the top.
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, p.y + 21.0f * s));
    ImGui::PushStyleColor(ImGuiCol_Text, colours::kMutedText);
    ImGui::TextUnformatted(kVersion);
    ImGui::PopStyleColor();

    // Leaves the cursor at the band's bottom-left for the page content.
    ImGui::SetCursorScreenPos(ImVec2(p.x, bandBottom));
    return clicked;
}

}  // namespace kestrelune::ui
