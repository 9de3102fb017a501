// An ImGui context with the app's fonts and style and no renderer, for
// drawing the app's widgets and pages frame by frame and reading back what
// they laid out and what text they showed.
#pragma once

#include <imgui.h>

#include <functional>
#include <string>
#include <vector>

namespace kestrelune::test {

class HeadlessUi {
public:
    explicit HeadlessUi(float scale = 1.0f, ImVec2 display = ImVec2(1180, 800));
    ~HeadlessUi();
    HeadlessUi(const HeadlessUi&) = delete;
    HeadlessUi& operator=(const HeadlessUi&) = delete;

    // One frame: `draw` runs inside a full-display window with the app's
    // page padding; returns every text the frame rendered, as ImGui's
    // text log writes it.
    std::string frame(const std::function<void()>& draw);

    // One frame of a draw that begins its own windows, as the app's whole
    // frame does; no other window is there to take the pointer.
    void bareFrame(const std::function<void()>& draw);

    // The pointer for the next frame: position and left button.
    void mouse(ImVec2 position, bool down);

private:
    ImGuiContext* context_;
};

// A text as the last frame drew it: one line of one draw call's glyphs in
// one colour, read back from the glyphs' places in the font atlas.
struct DrawnText {
    std::string text;  // UTF-8; blanks restored from the gaps between glyphs
    ImVec2 min, max;   // the box of its visible part
    ImU32 colour = 0;
    bool cutMidGlyph = false;  // a clip rectangle cuts through one of its glyphs
};

// The texts of `list` that its clip rectangles leave visible, in drawing order.
std::vector<DrawnText> drawnTexts(const ImDrawList* list);

}  // namespace kestrelune::test
