/*
 * Custom widgets drawn straight onto the window's draw list through ImGui's internal item API.
 * Each widget lays out its box with ItemSize, registers it with ItemAdd, reads input through
 * ButtonBehavior, then paints its shapes and text itself. The buttons share pressableItem for
 * layout and input and drawCenteredText for the label. Gradients come from drawing a white shape
 * and recolouring its new vertices with shade. Widgets scale their spacing by uiScale, and those
 * that push boldFont through the compat layer pop it before returning. The slider and check box
 * follow the library's disabled state through dimmedIf.
 */
#include "app/ui/widgets.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/ui/colours.h"
#include "app/ui/fitted_text.h"
#include "app/ui/imgui_compat.h"
#include "app/ui/theme.h"

namespace kestrelune::ui {

namespace {

// Colours drawn in the library's disabled state keep their hue at this alpha.
constexpr ImU32 kDisabledAlpha = 0x72;

// Used where the disabled look comes from the library's BeginDisabled state rather than from an
// argument.
ImU32 dimmedIf(bool disabled, ImU32 colour) {
    return disabled ? colours::withAlpha(colour, kDisabledAlpha) : colour;
}

// Recolours the vertices added since `firstVertex` with a linear gradient.
void shade(ImDrawList* list, int firstVertex, ImVec2 from, ImVec2 to, ImU32 c0, ImU32 c1) {
    // Colours each vertex from firstVertex to the buffer's end by projecting it onto the from-to
    // line, keeping the vertex's own alpha. Callers record VtxBuffer.Size just before adding the
    // shape, so earlier shapes keep their colours.
    ImGui::ShadeVertsLinearColorGradientKeepAlpha(list, firstVertex, list->VtxBuffer.Size, from, to,
                                                  c0, c1);
}

struct DarkButtonColours {
    ImU32 fill, border, label;
};

// held is checked before hovered: a press dragged off the button keeps the held fill but falls
// back to the idle border.
DarkButtonColours darkButtonColours(bool enabled, bool hovered, bool held) {
    constexpr ImU32 kLabel = 0xFFFFE8DB;
    constexpr ImU32 kBorderIdle = 0xFF633B26;
    constexpr ImU32 kBorderHovered = 0xFF7A4A2F;
    if (!enabled) return {0xFF361E12, kBorderIdle, 0xFF946F5A};
    if (held) return {0xFF6E4024, hovered ? kBorderHovered : kBorderIdle, kLabel};
    if (hovered) return {0xFF56311D, kBorderHovered, kLabel};
    return {0xFF422717, kBorderIdle, kLabel};
}

constexpr float kDarkButtonPadX = 16.0f;
constexpr float kPrimaryButtonPadX = 18.0f;

bool darkButton(const char* label, bool enabled) {
    ImVec2 min, max;
    bool hovered = false, held = false;
    const bool pressed = pressableItem(label, min, max, hovered, held, enabled, kDarkButtonPadX);
    const DarkButtonColours c = darkButtonColours(enabled, hovered, held);
    ImDrawList* list = ImGui::GetWindowDrawList();
    // Half the height as rounding makes both ends full semicircles.
    const float rounding = (max.y - min.y) * 0.5f;
    list->AddRectFilled(min, max, c.fill, rounding);
    list->AddRect(min, max, c.border, rounding, 0, 1.0f);
    drawCenteredText(label, c.label, min, max);
    return pressed && enabled;
}

}  // namespace

bool pressableItem(const char* label, ImVec2& min, ImVec2& max, bool& hovered, bool& held,
                   bool enabled, float padX) {
    // Passing true hides everything from "##" on, so "Save##a" is measured as "Save". The id below
    // still hashes the whole label.
    const ImVec2 text = ImGui::CalcTextSize(label, nullptr, true);
    // Width is the label plus padding on both sides; height is the label plus 14, scaled. A
    // 60-pixel label at scale 2 with padX 16 gives 124 wide and text height plus 28 high.
    const ImVec2 size(text.x + 2.0f * padX * uiScale, text.y + 14.0f * uiScale);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // The box starts at the layout cursor, so SameLine or SetCursorPos calls made before this
    // place the button.
    min = window->DC.CursorPos;
    max = ImVec2(min.x + size.x, min.y + size.y);
    const ImGuiID id = window->GetID(label);
    const ImRect box(min, max);
    // ItemSize runs before ItemAdd, so a clipped button still takes its space in the layout.
    ImGui::ItemSize(box);
    // A clipped box returns here, before any input is read; min and max are already set.
    if (!ImGui::ItemAdd(box, id)) return false;
    // A disabled button keeps its place and id but reads no input.
    if (!enabled) {
        hovered = held = false;
        return false;
    }
    // Flags 0 is the library's default press rule: a click released over the box.
    const bool pressed = ImGui::ButtonBehavior(box, id, &hovered, &held, 0);
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    return pressed;
}

bool primaryButton(const char* label, bool enabled) {
    // Bold at the current size. primaryButtonWidth pushes the same font so its measurement agrees
    // with the drawn box.
    compat::pushFont(boldFont, ImGui::GetFontSize());
    ImVec2 min, max;
    bool hovered = false, held = false;
    const bool pressed = pressableItem(label, min, max, hovered, held, enabled, kPrimaryButtonPadX);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float rounding = (max.y - min.y) * 0.5f;
    ImU32 labelColour = colours::kDarkLabel;
    if (enabled) {
        // The vertex count before the fill marks where shade starts, so only this rectangle is
        // recoloured.
        const int first = list->VtxBuffer.Size;
        // A white base with full alpha lets the gradient set the colours while the button stays
        // opaque.
        list->AddRectFilled(min, max, colours::kWhite, rounding);
        // The gradient runs along the top edge from min.x to max.x, so colour changes only with x.
        shade(list, first, min, ImVec2(max.x, min.y),
              hovered ? colours::kAccentStartHovered : colours::kAccentStart,
              hovered ? colours::kAccentEndHovered : colours::kAccentEnd);
    } else {
        list->AddRectFilled(min, max, 0xFF4A2C1C, rounding);
        labelColour = 0xFF9E765F;
    }
    drawCenteredText(label, labelColour, min, max);
    // Popped after the label is drawn, so the label uses the bold face.
    compat::popFont();
    return pressed && enabled;
}

bool secondaryButton(const char* label, bool enabled) {
    return darkButton(label, enabled);
}

bool pillButton(const char* label) {
    return darkButton(label, true);
}

float darkButtonWidth(const char* label) {
    // Must match pressableItem's width with kDarkButtonPadX. It is measured in whatever font is
    // current.
    return ImGui::CalcTextSize(label, nullptr, true).x + 2.0f * kDarkButtonPadX * uiScale;
}

float primaryButtonWidth(const char* label) {
    compat::pushFont(boldFont, ImGui::GetFontSize());
    const float width = ImGui::CalcTextSize(label, nullptr, true).x;
    compat::popFont();
    return width + 2.0f * kPrimaryButtonPadX * uiScale;
}

void drawCenteredText(const char* label, ImU32 colour, ImVec2 min, ImVec2 max) {
    // FindRenderedTextEnd stops at "##". A label with nothing shown, or a colour with zero alpha,
    // draws nothing.
    const char* end = ImGui::FindRenderedTextEnd(label);
    if ((colour >> 24) == 0 || end == label) return;
    const ImVec2 size = ImGui::CalcTextSize(label, end);
    // floor keeps the text on whole pixels: a box from 0 to 101 with a 40-wide text puts it at x
    // 30 (from 30.5).
    const ImVec2 at(std::floor((min.x + max.x - size.x) * 0.5f),
                    std::floor((min.y + max.y - size.y) * 0.5f));
    ImGui::GetWindowDrawList()->AddText(at, colour, label, end);
}

void statusBadge(const char* text, int level) {
    struct BadgeColours {
        ImU32 text, fill;
    };
    static constexpr BadgeColours kLevels[] = {
        {0xFFB7E76E, 0x2699D334},  // good
        {0xFF4DD3FC, 0x2424BFFB},  // warning
        {0xFFA5A5FC, 0x267171F8},  // bad
        {0xFFF9E867, 0x24EED322},  // information
    };
    // The level is clamped: a negative value picks the first colours, and anything above 3 picks
    // the fourth.
    const BadgeColours& c = kLevels[std::clamp(level, 0, 3)];
    compat::pushFont(boldFont, ImGui::GetFontSize());
    const ImVec2 textSize = ImGui::CalcTextSize(text);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    // At scale 1 the pill adds 12 pixels on each side and 3 above and below the bold text.
    const ImVec2 max(min.x + textSize.x + 24.0f * uiScale, min.y + textSize.y + 6.0f * uiScale);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Layout happens only when the window accepts items. The ItemAdd result is not used and the id
    // is 0, so the badge takes no input and is drawn either way.
    if (!window->SkipItems) {
        const ImRect box(min, max);
        ImGui::ItemSize(box);
        ImGui::ItemAdd(box, 0);
    }
    ImGui::GetWindowDrawList()->AddRectFilled(min, max, c.fill, (max.y - min.y) * 0.5f);
    // The whole text is shown, "##" included: a badge has no identity.
    const ImVec2 at(std::floor((min.x + max.x - textSize.x) * 0.5f),
                    std::floor((min.y + max.y - textSize.y) * 0.5f));
    // An empty text skips AddText.
    if (*text) ImGui::GetWindowDrawList()->AddText(at, c.text, text);
    compat::popFont();
}

void hintText(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, colours::kHint);
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

bool intSlider(const char* id, int* value, int min, int max, const char* format, float width) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float s = uiScale;
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect box(pos, ImVec2(pos.x + width, pos.y + ImGui::GetFrameHeight()));
    const ImGuiID itemId = window->GetID(id);
    // The baseline offset of FramePadding.y lines up text on the same line with it as with the
    // library's framed widgets.
    ImGui::ItemSize(box, GImGui->Style.FramePadding.y);
    if (!ImGui::ItemAdd(box, itemId)) return false;

    const bool disabled = compat::itemDisabled();
    const float r = 9.0f * s;
    const float valueWidth = 74.0f * s;
    // The track is inset by one knob radius at the start and stops one radius before the value
    // column, so the knob stays inside the box at min and at max.
    const float x0 = box.Min.x + r;
    const float x1 = box.Max.x - valueWidth - r;
    // Only the track part takes clicks; the value text at the right does not.
    const ImRect interactive(box.Min, ImVec2(box.Max.x - valueWidth, box.Max.y));
    bool hovered = false, held = false;
    // PressedOnClick sets the value on mouse down. held stays true while dragging, even outside
    // the box.
    ImGui::ButtonBehavior(interactive, itemId, &hovered, &held, ImGuiButtonFlags_PressedOnClick);

    bool changed = false;
    if (!disabled && (held || hovered)) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (held && !disabled) {
        float t = 0.0f;
        // A track 1 pixel wide or less leaves t at 0, which avoids dividing by almost nothing; the
        // value then becomes min.
        if (x1 - x0 > 1.0f) t = (ImGui::GetIO().MousePos.x - x0) / (x1 - x0);
        t = std::clamp(t, 0.0f, 1.0f);
        // With min 0, max 10 and the mouse 30% along the track, t is 0.3 and the value is 3.
        // lroundf rounds halves away from zero.
        const int next = min + static_cast<int>(std::lroundf(static_cast<float>(max - min) * t));
        if (next != *value) {
            *value = next;
            changed = true;
        }
    }

    ImDrawList* list = ImGui::GetWindowDrawList();
    const float cy = box.Min.y + box.GetHeight() * 0.5f;
    const float h = 3.0f * s;
    list->AddRectFilled(ImVec2(x0, cy - h), ImVec2(x1, cy + h),
                        dimmedIf(disabled, colours::kBorder), h);
    // The value is clamped for drawing only and *value is left alone. With max not above min, the
    // knob sits at the start.
    const float fraction =
        max > min ? static_cast<float>(std::clamp(*value, min, max) - min) / (max - min) : 0.0f;
    const float kx = x0 + fraction * (x1 - x0);
    // The filled part is drawn only when the knob is more than a pixel past the start.
    if (kx > x0 + 1.0f) {
        const int first = list->VtxBuffer.Size;
        // The gradient keeps the base's alpha, so the base carries the dimming.
        list->AddRectFilled(ImVec2(x0, cy - h), ImVec2(kx, cy + h),
                            dimmedIf(disabled, colours::kWhite), h);
        // The gradient spans the whole track: a short fill shows its cyan end.
        shade(list, first, ImVec2(x0, cy), ImVec2(x1, cy),
              dimmedIf(disabled, colours::kAccentStart), dimmedIf(disabled, colours::kAccentEnd));
    }
    const ImU32 knob = (hovered || held) ? colours::kWhite : colours::kText;
    list->AddCircleFilled(ImVec2(kx, cy), r, dimmedIf(disabled, knob), 32);

    // snprintf truncates longer output to 63 characters plus the terminator.
    char text[64];
    // The format is one of the pages' own constants, never outside text.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(text, sizeof text, format, *value);
#pragma GCC diagnostic pop
    const ImVec2 textSize = ImGui::CalcTextSize(text);
    // The value text is right-aligned to the box's end and centred on the track's line.
    list->AddText(ImVec2(box.Max.x - textSize.x, cy - textSize.y * 0.5f),
                  dimmedIf(disabled, colours::kText), text);
    return changed;
}

bool checkBox(const char* label, bool* value) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float s = uiScale;
    // The square's side is 0.72 of the frame height. The row takes whichever is taller, label or
    // square, plus 4 scaled pixels.
    const float d = ImGui::GetFrameHeight() * 0.72f;
    const ImVec2 labelSize = ImGui::CalcTextSize(label, nullptr, true);
    const float rowHeight = std::max(labelSize.y, d) + 4.0f * s;
    const ImVec2 pos = window->DC.CursorPos;
    // The clickable box covers the square, the gap and the label.
    const ImRect box(pos, ImVec2(pos.x + d + 10.0f * s + labelSize.x, pos.y + rowHeight));
    const ImGuiID id = window->GetID(label);
    ImGui::ItemSize(box);
    if (!ImGui::ItemAdd(box, id)) return false;

    const bool disabled = compat::itemDisabled();
    bool hovered = false, held = false;
    const bool pressed = ImGui::ButtonBehavior(box, id, &hovered, &held, 0);
    // The value is flipped here, so a true return means it has already changed.
    if (pressed) *value = !*value;
    if (hovered && !disabled) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);

    ImDrawList* list = ImGui::GetWindowDrawList();
    // The square is centred vertically in the row.
    const ImVec2 sq0(pos.x, pos.y + (rowHeight - d) * 0.5f);
    const ImVec2 sq1(sq0.x + d, sq0.y + d);
    const float rounding = 6.0f * s;
    if (*value) {
        const int first = list->VtxBuffer.Size;
        list->AddRectFilled(sq0, sq1, dimmedIf(disabled, colours::kWhite), rounding);
        shade(list, first, sq0, sq1, dimmedIf(disabled, colours::kAccentStart),
              dimmedIf(disabled, colours::kAccentEnd));
        // Tick points are fractions of the side d, so the mark scales with the square.
        const ImVec2 mark[3] = {ImVec2(sq0.x + 0.24f * d, sq0.y + 0.52f * d),
                                ImVec2(sq0.x + 0.43f * d, sq0.y + 0.70f * d),
                                ImVec2(sq0.x + 0.77f * d, sq0.y + 0.32f * d)};
        list->AddPolyline(mark, 3, dimmedIf(disabled, colours::kDarkLabel), 0, 2.2f * s);
    } else {
        // An unchecked box is a filled square with a 1-pixel border that takes the accent colour
        // on hover.
        list->AddRectFilled(sq0, sq1, dimmedIf(disabled, 0xFF29150B), rounding);
        list->AddRect(sq0, sq1, dimmedIf(disabled, hovered ? colours::kAccentStart : 0xFF7A4A2F),
                      rounding, 0, 1.0f);
    }
    const char* end = ImGui::FindRenderedTextEnd(label);
    // The label is drawn without its "##" part, 10 scaled pixels right of the square.
    if (end != label) {
        list->AddText(ImVec2(sq1.x + 10.0f * s, pos.y + (rowHeight - labelSize.y) * 0.5f),
                      dimmedIf(disabled, colours::kText), label, end);
    }
    return pressed;
}

void tooltip(const char* text) {
    // The library keeps a tooltip inside the display only when it is no
    // larger than the display: a long text is wrapped to its width.
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 display = ImGui::GetMainViewport()->Size;
    // room is the display less the safe-area padding on both sides, at least 1 pixel each way.
    const ImVec2 room(std::max(1.0f, display.x - 2.0f * style.DisplaySafeAreaPadding.x),
                      std::max(1.0f, display.y - 2.0f * style.DisplaySafeAreaPadding.y));
    ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), room);
    ImGui::BeginTooltip();
    // Wraps at the room's width less one window padding. The floor of 1 keeps the wrap position
    // positive, because 0 would mean wrapping at the window's edge.
    ImGui::PushTextWrapPos(std::max(1.0f, room.x - style.WindowPadding.x));
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

bool beginFittedCombo(const char* id, const char* preview, float width) {
    // CalcItemWidth reads back this width, applying the library's rules for zero and negative
    // widths.
    ImGui::SetNextItemWidth(width);
    // The preview ends where the arrow button begins, one frame padding
    // short of it.
    const float room =
        ImGui::CalcItemWidth() - ImGui::GetFrameHeight() - 2.0f * ImGui::GetStyle().FramePadding.x;
    // fitText shortens the preview to the room and reports in `cut` whether it did.
    const FittedText fitted = fitText(preview, room);
    if (ImGui::BeginCombo(id, fitted.shown.c_str())) return true;
    // Only when the list is closed and the preview was cut. AllowWhenDisabled lets the full text
    // be read on a disabled combo as well.
    if (fitted.cut && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) tooltip(preview);
    return false;
}

void drawGradientCircle(ImDrawList* drawList, ImVec2 centre, float radius, ImU32 colour0,
                        ImU32 colour1) {
    const int first = drawList->VtxBuffer.Size;
    // A white base with 96 segments is recoloured diagonally, from the bounding square's top-left
    // corner to its bottom-right.
    drawList->AddCircleFilled(centre, radius, colours::kWhite, 96);
    shade(drawList, first, ImVec2(centre.x - radius, centre.y - radius),
          ImVec2(centre.x + radius, centre.y + radius), colour0, colour1);
}

}  // namespace kestrelune::ui
