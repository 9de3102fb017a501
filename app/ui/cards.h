// Layout of the pages: cards and tiles (rounded child regions whose height
// follows their content) and form rows with the control in a fixed column.
#pragma once

#include <imgui.h>

namespace kestrelune::ui {

// A full-width card on the card background, with an optional bold title.
void beginCard(const char* id, const char* title);
// A card with its own background and padding; `width` 0 fills the space.
void beginTile(const char* id, const char* title, ImU32 background, float padding, float width);
// Closes a card or a tile, also one that is clipped.
void endTile();
// A form label; the control that follows starts in the value column.
void labelRow(const char* label);
// Keeps the next item, `width` wide, on the line of the last one when it
// still ends left of `right` (screen coordinates); else it starts a line.
void sameLineIfFits(float width, float right);

}  // namespace kestrelune::ui
