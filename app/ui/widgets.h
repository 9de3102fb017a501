// The app's own widgets, drawn straight onto the current window's draw list.
// A label's "##" suffix is part of its identity and is not shown.
#pragma once

#include <imgui.h>

namespace kestrelune::ui {

// The common base of the buttons: reserves a box of the label's size plus
// padding and runs the library's button behaviour unless disabled. `min` and
// `max` are always written; `hovered` and `held` only when the box is laid
// out, so callers start them at false.
bool pressableItem(const char* label, ImVec2& min, ImVec2& max, bool& hovered, bool& held,
                   bool enabled, float padX);
// Accent call to action: pressed and enabled.
bool primaryButton(const char* label, bool enabled);
// Dark rounded button: pressed and enabled.
bool secondaryButton(const char* label, bool enabled);
// Dark rounded button that is always enabled.
bool pillButton(const char* label);
// The width of a secondaryButton or pillButton showing `label`.
float darkButtonWidth(const char* label);
// The width of a primaryButton showing `label`.
float primaryButtonWidth(const char* label);

// The shown part of `label`, centred in the box, whole pixels.
void drawCenteredText(const char* label, ImU32 colour, ImVec2 min, ImVec2 max);

// A pill that states a status: 0 good, 1 warning, 2 bad, 3 information.
void statusBadge(const char* text, int level);
// An explanatory paragraph, wrapped; the text is never read as a format.
void hintText(const char* text);

// Integer slider with a gradient track and its value at the right end;
// true when the value changed.
bool intSlider(const char* id, int* value, int min, int max, const char* format, float width);
// Gradient check box; true when clicked (the value toggled).
bool checkBox(const char* label, bool* value);

// `text` as this frame's tooltip, wrapped and sized so that it stays inside
// the app's window.
void tooltip(const char* text);
// The library's BeginCombo at `width` (the library's item width rules) with
// a preview that keeps to its box: shortened by fitText, and whole as a
// tooltip while the closed box is hovered. Close with EndCombo when true.
bool beginFittedCombo(const char* id, const char* preview, float width);

void drawGradientCircle(ImDrawList* drawList, ImVec2 centre, float radius, ImU32 colour0,
                        ImU32 colour1);

}  // namespace kestrelune::ui
