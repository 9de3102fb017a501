/*
 * Runs the app's main loop over XCB. Each turn drains pending events, returns if the display
 * connection broke or the app stopped, and then either draws one ImGui frame or sleeps in poll on
 * the XCB socket. planLoopStep makes the choice: input forces a redraw followed by
 * kFramesAfterInput more frames, and otherwise a frame comes only once the idle time-out from
 * idleTimeoutNs has passed. That time-out is shorter while a countdown, a probe or unsaved config
 * is pending.
 */
#include "app/event_loop.h"

#include <imgui.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>

#include "app/monotonic_clock.h"
#include "app/platform/input_queue.h"
#include "app/platform/platform.h"
#include "app/platform/window_setup.h"
#include "app/render/renderer.h"
#include "app/state/app_state.h"

namespace kestrelune::ui {

namespace {

constexpr std::int64_t kPendingTimeoutNs = 100'000'000;
constexpr std::int64_t kHomeTimeoutNs = 1'000'000'000;
constexpr std::int64_t kOtherPageTimeoutNs = 2'000'000'000;
// Keeps DeltaTime above zero when two frames share a clock reading.
constexpr float kMinDeltaSeconds = 0.0001f;

bool connectionBroken(Platform& p) {
    return xcb_connection_has_error(p.conn) != 0;
}

void drawFrame(Platform& p, Renderer* renderer, AppState& state, std::int64_t now,
               std::int64_t lastFrame) {
    // Cleared first; the check after takeFrameInput sets it again when input is left over.
    p.needsRedraw = false;
    ImGuiIO& io = ImGui::GetIO();
    applyFrameInput(takeFrameInput(p.input), io);
    // What one frame could not take needs frames of its own.
    if (!p.input.empty()) p.needsRedraw = true;
    io.DisplaySize = ImVec2(static_cast<float>(p.width), static_cast<float>(p.height));
    // Nanoseconds to seconds: a gap of 16'000'000 ns gives 0.016 s.
    io.DeltaTime = std::max(static_cast<float>(now - lastFrame) / 1e9f, kMinDeltaSeconds);
    Renderer::checkResize(renderer);
    ImGui::NewFrame();
    state.drawFrame();
    ImGui::Render();
    // -1 is passed when ImGui draws the cursor itself; otherwise ImGui's chosen cursor shape is
    // passed.
    showCursor(p, io.MouseDrawCursor ? -1 : ImGui::GetMouseCursor());
    Renderer::renderFrame(renderer, ImGui::GetDrawData());
}

}  // namespace

std::int64_t idleTimeoutNs(std::int32_t countdown, bool probing, bool configDirty,
                           std::int32_t page) {
    // 100 ms while anything is pending; otherwise 1 s on the home page and 2 s on other pages.
    if (countdown > 0 || probing || configDirty) return kPendingTimeoutNs;
    return page == kPageHome ? kHomeTimeoutNs : kOtherPageTimeoutNs;
}

LoopStep planLoopStep(bool needsRedraw, int framesLeft, std::int64_t sinceLastFrameNs,
                      std::int64_t timeoutNs) {
    // Input resets the follow-up count to its full value.
    if (needsRedraw) return {true, kFramesAfterInput};
    if (framesLeft == 0 && sinceLastFrameNs < timeoutNs) return {false, 0};
    // A time-out frame leaves framesLeft at 0, while a follow-up frame uses one up: 3 becomes 2.
    return {true, framesLeft > 0 ? framesLeft - 1 : 0};
}

void runEventLoop(Platform& p, Renderer* renderer, AppState& state) {
    std::int64_t lastFrame = monotonicNs();
    int framesLeft = kFramesAfterInput;
    while (true) {
        // xcb_poll_for_event returns events allocated with malloc, so each one is freed after
        // handling.
        while (xcb_generic_event_t* event = xcb_poll_for_event(p.conn)) {
            p.handleEvent(event);
            std::free(event);
        }
        if (connectionBroken(p)) p.running = false;
        if (!p.running) return;

        const std::int64_t now = monotonicNs();
        const LoopStep step = planLoopStep(
            p.needsRedraw, framesLeft, now - lastFrame,
            idleTimeoutNs(state.countdown, state.probing, state.configDirty, state.page));
        framesLeft = step.framesLeft;
        if (!step.draw) {
            pollfd fd{xcb_get_file_descriptor(p.conn), POLLIN, 0};
            ::poll(&fd, 1, kPollMs);
            continue;
        }
        try {
            drawFrame(p, renderer, state, now, lastFrame);
        } catch (...) {
            // A display that went away mid-frame ends the program as a close does.
            if (!connectionBroken(p)) throw;
            p.running = false;
            return;
        }
        // lastFrame moves only when a frame is drawn, so the idle time is measured from the last
        // drawn frame.
        lastFrame = now;
    }
}

}  // namespace kestrelune::ui
