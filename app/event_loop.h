// The settings window's event and redraw loop: frames are drawn after input
// and then only once per idle period, so an idle window costs next to
// nothing.
#pragma once

#include <cstdint>

namespace kestrelune::ui {

struct Platform;
struct Renderer;
struct AppState;

// Frames drawn without waiting after the one an input event asked for.
inline constexpr int kFramesAfterInput = 2;
// Longest wait for input between checks of the timeout.
inline constexpr int kPollMs = 100;

// The period after which an idle window draws again: short while something
// the user waits for is pending, else longer away from Home.
std::int64_t idleTimeoutNs(std::int32_t countdown, bool probing, bool configDirty,
                           std::int32_t page);

struct LoopStep {
    bool draw = false;   // draw a frame now, else wait for input
    int framesLeft = 0;  // frames still owed to the last input afterwards
};

// One pass's choice from the redraw flag, the frames still owed and the
// time since the last frame started.
LoopStep planLoopStep(bool needsRedraw, int framesLeft, std::int64_t sinceLastFrameNs,
                      std::int64_t timeoutNs);

// Runs until the window is closed or the X connection breaks. Throws what
// drawing throws while the connection is healthy.
void runEventLoop(Platform& platform, Renderer* renderer, AppState& state);

}  // namespace kestrelune::ui
