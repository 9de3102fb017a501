#include "app/pages/footer.h"

#include <imgui.h>

#include "app/ui/colours.h"
#include "app/ui/path_text.h"
#include "app/ui/theme.h"

namespace kestrelune::ui {

FooterTexts footerTexts(const std::string& configPath, const std::string& configError,
                        bool lastSaveOk, const std::string& hookError) {
    FooterTexts texts;
    texts.left = "Config: " + tildePath(configPath);
    if (!hookError.empty()) {
        texts.right = "Could not send the hook command: " + hookError;
        texts.rightIsError = true;
    } else if (!configError.empty()) {
        texts.right = "Save failed: " + configError;
        texts.rightIsError = true;
    } else if (lastSaveOk) {
        texts.right = "Saved";
    }
    return texts;
}

void drawConfigStatus(const FooterTexts& texts) {
    const float s = uiScale;
    const ImVec2 p = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    const float h = ImGui::GetFrameHeight();
    const float top = p.y + size.y - h;
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(ImVec2(p.x, top), ImVec2(p.x + size.x, p.y + size.y), 0xFF1F1008);
    list->AddLine(ImVec2(p.x, top), ImVec2(p.x + size.x, top), 0xFF3F2416, 1.0f);

    const float y = top + (h - ImGui::GetFontSize()) * 0.5f;
    const char* left = texts.left.c_str();
    list->AddText(ImVec2(p.x + 10.0f * s, y), colours::kMutedText, left, left + texts.left.size());
    if (!texts.right.empty()) {
        const char* right = texts.right.c_str();
        const char* end = right + texts.right.size();
        const float width = ImGui::CalcTextSize(right, end).x;
        list->AddText(ImVec2(p.x + size.x - 10.0f * s - width, y),
                      texts.rightIsError ? colours::kBad : colours::kMutedText, right, end);
    }
}

}  // namespace kestrelune::ui
