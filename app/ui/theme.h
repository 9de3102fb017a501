// The settings app's look: the UI scale, its fonts and the style. Written
// once by setupFontsAndStyle before the first frame, read by every widget.
#pragma once

#include <imgui.h>

#include <array>

namespace kestrelune::ui {

extern float uiScale;        // 1 to 3
extern float fontSize;       // roundf(15 * uiScale)
extern ImFont* regularFont;  // never null after set-up
extern ImFont* boldFont;     // the regular font when no bold face loaded

// Needs a current ImGui context whose font atlas is not built yet.
void setupFontsAndStyle(float scale);

// The style of the app at `scale`, over a fresh default style.
ImGuiStyle appStyle(float scale);

// The font lookups, each a fontconfig pattern and the files tried when
// fontconfig gives no TrueType file.
struct FontLookup {
    const char* pattern;
    std::array<const char*, 4> fallbacks;
};
extern const FontLookup kRegularFontLookup;
extern const FontLookup kBoldFontLookup;

// Design sizes (before scaling) at which the pages push fonts; each face is
// baked at these sizes times the scale.
inline constexpr std::array<float, 6> kFontDesignSizes = {15.0f, 12.5f, 16.0f, 22.0f, 26.0f, 30.0f};

}  // namespace kestrelune::ui
