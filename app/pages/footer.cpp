/*
 * Builds the footer's two texts and draws them in a band over the bottom of the current window.
 * footerTexts chooses the right-hand message by precedence. drawConfigStatus splits the band at
 * its middle and gives each half to footerText, which shortens its text to fit that half and shows
 * the whole text as a tooltip when it had to cut it.
 */
#include "app/pages/footer.h"

#include <imgui.h>

#include "app/ui/colours.h"
#include "app/ui/fitted_text.h"
#include "app/ui/path_text.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"

namespace kestrelune::ui {

FooterTexts footerTexts(const std::string& configPath, const std::string& configError,
                        bool lastSaveOk, const std::string& note, bool noteIsError,
                        const std::string& hookError) {
    FooterTexts texts;
    texts.left = "Config: " + tildePath(configPath);
    // With both a hook error and a config error, only the hook error shows. With no message at all
    // and lastSaveOk false, right stays empty and nothing is drawn on that side.
    if (!hookError.empty()) {
        texts.right = "Could not send the hook command: " + hookError;
        texts.rightIsError = true;
    } else if (!configError.empty()) {
        texts.right = "Save failed: " + configError;
        texts.rightIsError = true;
    } else if (!note.empty()) {
        texts.right = note;
        texts.rightIsError = noteIsError;
    } else if (lastSaveOk) {
        texts.right = "Saved";
    }
    return texts;
}

namespace {

// One footer text on one line between `left` and `right`, against one of
// those edges; shortened to fit, with the whole text as a tooltip.
void footerText(const std::string& text, float left, float right, bool alignRight, float y,
                ImU32 colour) {
    const FittedText fitted = fitText(text, right - left);
    const char* begin = fitted.shown.c_str();
    const char* end = begin + fitted.shown.size();
    const ImVec2 size = ImGui::CalcTextSize(begin, end);
    // Right alignment measures the shortened text, so its end lands exactly on `right`.
    const ImVec2 at(alignRight ? right - size.x : left, y);
    ImGui::GetWindowDrawList()->AddText(at, colour, begin, end);
    // The tooltip appears only when the text was cut and the mouse is over the drawn text itself,
    // not anywhere in its half.
    if (fitted.cut && ImGui::IsWindowHovered() &&
        ImGui::IsMouseHoveringRect(at, ImVec2(at.x + size.x, at.y + size.y)))
        tooltip(text.c_str());
}

}  // namespace

void drawConfigStatus(const FooterTexts& texts) {
    const float s = uiScale;
    const ImVec2 p = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    const float h = ImGui::GetFrameHeight();
    // The band is one frame height tall and sits on the window's bottom edge.
    const float top = p.y + size.y - h;
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(ImVec2(p.x, top), ImVec2(p.x + size.x, p.y + size.y), 0xFF1F1008);
    list->AddLine(ImVec2(p.x, top), ImVec2(p.x + size.x, top), 0xFF3F2416, 1.0f);

    // Each text keeps to its half of the band.
    const float y = top + (h - ImGui::GetFontSize()) * 0.5f;
    // Example: a 1180-wide window at scale 1 has its middle at 590, so the left text spans 10 to
    // 585 and the right text spans 595 to 1170.
    const float middle = p.x + size.x * 0.5f;
    const float gap = 5.0f * s;
    footerText(texts.left, p.x + 10.0f * s, middle - gap, false, y, colours::kMutedText);
    if (!texts.right.empty()) {
        footerText(texts.right, middle + gap, p.x + size.x - 10.0f * s, true, y,
                   texts.rightIsError ? colours::kBad : colours::kMutedText);
    }
}

}  // namespace kestrelune::ui
