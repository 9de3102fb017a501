// Dear ImGui 1.86 reads input as states sampled once per frame, so a press
// and a release that arrive between two frames would cancel out. The window
// queues its input and hands the library, per frame, the longest run of
// events that changes each key and button at most once.
#pragma once

#include <deque>
#include <vector>

#include "app/platform/input_events.h"

struct ImGuiIO;

namespace kestrelune::ui {

// Takes the events for the next frame from the front of `queue`. A run ends
// before an event that would change a key, button or modifier a second
// time, or move the mouse after a key or button changed, so each transition
// is seen with the position and modifiers it came with.
std::vector<InputEvent> takeFrameInput(std::deque<InputEvent>& queue);

// Maps the library's named keys onto the key-state array; once per context.
void setupKeyMap(ImGuiIO& io);

// Writes one frame's events into the library's input state.
void applyFrameInput(const std::vector<InputEvent>& events, ImGuiIO& io);

}  // namespace kestrelune::ui
