// Where the app meets the Dear ImGui it is built with (Debian's 1.86). The
// widgets and pages are written against a newer interface: child regions
// that follow their content's height, fonts pushed at any size, border sizes
// that scale with the UI and colour slots under their newer names. Each of
// those is given here with the same behaviour, so moving to a newer Dear
// ImGui changes this file, its .cpp and the renderer, and nothing else.
#pragma once

#include <imgui.h>

namespace kestrelune::ui::compat {

// Child-region flags of the newer interface.
enum ChildFlags : int {
    ChildFlagsNone = 0,
    ChildFlagsBorders = 1 << 0,
    ChildFlagsAlwaysUseWindowPadding = 1 << 1,
    ChildFlagsAutoResizeY = 1 << 2,
};

// The keyboard-navigation cursor's colour slot.
inline constexpr ImGuiCol ColNavCursor = ImGuiCol_NavHighlight;

// BeginChild with child flags. With ChildFlagsAutoResizeY the region's
// height is its content's height from the frame before, plus the vertical
// padding; a region seen for the first time starts 1 pixel high and takes
// its height from the next frame on. Always close with endChild.
bool beginChild(const char* id, ImVec2 size, int childFlags, ImGuiWindowFlags windowFlags = 0);
void endChild();

// ScaleAllSizes as the newer versions do it: the border sizes are scaled and
// truncated too.
void scaleAllSizes(ImGuiStyle& style, float scale);

// Fonts are baked at fixed pixel sizes here. A face is the fonts baked from
// one file, one per size; any of them stands for the face. Pushing a face at
// a size picks its nearest baked size.
void addFace(ImFont* const* fonts, int count);
void pushFont(ImFont* face, float size);
void popFont();
// Forgets every face: for a new context and font atlas.
void clearFaces();

// The library's disabled state (inside BeginDisabled).
bool itemDisabled();

// The last item hovered long enough for a tooltip with the newer short hover
// delay. This version has no hover delays: the tooltip shows at once.
bool itemHoveredShortDelay();

// A separator with a text at its left end, the rule filling the rest of the
// line at the text's middle height.
void separatorText(const char* label);

}  // namespace kestrelune::ui::compat
