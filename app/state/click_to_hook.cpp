/*
 * Runs click to hook as a small state machine on a ClickToHook record. pressStart begins or
 * cancels a countdown. stepCountdown ticks it down once a second from the frames and sets probing
 * at zero. hookFocusedWindow turns the finished focused-window query into a hook command and a
 * status line. Every message with a placeholder goes through cutMessage so that it fits
 * kMessageBytes with its NUL.
 */
#include "app/state/click_to_hook.h"

#include <algorithm>
#include <string>

#include "common/text.h"
#include "common/text_format.h"

namespace kestrelune::ui {

namespace {

// The messages with placeholders are cut at this size with their NUL, at a
// character boundary: a window title may be in any script.
constexpr std::size_t kMessageBytes = 512;

std::string cutMessage(const std::string& text) {
    // Keeps at most 511 bytes, leaving the 512th for the NUL, without splitting a multibyte
    // character.
    return std::string(cutAtUtf8Boundary(text, kMessageBytes - 1));
}

std::string cannotHookMessage(const std::string& windowName, std::int32_t pid) {
    return cutMessage(formatText(
        "\"%s\" (PID %d) can't be hooked: Kestrelune hasn't loaded into it. Start the game after "
        "setting up click to hook (games already running then need a restart). Only Vulkan games "
        "(including DXVK and VKD3D-Proton) work.",
        windowName.c_str(), pid));
}

}  // namespace

std::string countdownMessage(std::int32_t seconds) {
    return cutMessage(
        formatText("Click your game window now. Hooking the focused window in %d s...", seconds));
}

std::optional<StatusLine> pressStart(ClickToHook& state, std::int32_t hookDelay, std::int64_t now) {
    // While the query runs, a press changes nothing and the status line stays.
    if (state.probing) return std::nullopt;
    if (state.countdown > 0) {
        state.countdown = 0;
        return StatusLine{"Cancelled.", false};
    }
    // A delay of 0 or less still counts one second: with hookDelay 0, countdown becomes 1 and the
    // query starts a second later.
    state.countdown = std::max(hookDelay, 1);
    state.nextTick = now + kCountdownStepNs;
    return StatusLine{countdownMessage(state.countdown), false};
}

std::optional<StatusLine> stepCountdown(ClickToHook& state, std::int64_t now) {
    // Nothing happens while idle or before the tick is due. Each due frame takes off exactly one
    // second, however late it came.
    if (state.countdown <= 0 || now < state.nextTick) return std::nullopt;
    state.countdown -= 1;
    if (state.countdown > 0) {
        // Due a second after this frame: frame latency adds to the wait.
        state.nextTick = now + kCountdownStepNs;
        return StatusLine{countdownMessage(state.countdown), false};
    }
    // At zero no message is returned; the countdown stays 0, and the caller sees probing and
    // starts the query.
    state.probing = true;
    return std::nullopt;
}

HookOutcome hookFocusedWindow(const FocusedWindowQuery& query, const std::string& hookProfile,
                              const HookServices& services) {
    HookOutcome outcome;
    const auto fail = [&](std::string text) {
        outcome.status = {std::move(text), true};
        return outcome;
    };
    if (!query.window) {
        return fail("Couldn't find the focused window: " + query.error +
                    ". Pick the game from the list below instead.");
    }
    const focus::FocusedWindow& window = *query.window;
    // A window with no title is named by its class in every message.
    const std::string& windowName = window.title.empty() ? window.windowClass : window.title;
    if (query.ownWindowFocused || window.pid == query.ownPid)
        return fail("Kestrelune itself had focus: click the game window during the countdown.");
    // A pid of 0 or less is not looked up among the hooked processes; it gets the cannot-hook
    // message at once.
    if (window.pid <= 0) return fail(cannotHookMessage(windowName, window.pid));

    const std::optional<hook::HookStatus> target = services.findHooked(window.pid);
    if (!target) return fail(cannotHookMessage(windowName, window.pid));

    hook::HookCommand command;
    command.active = true;
    command.profile = hookProfile;
    command.sequence = 0;
    if (!services.sendCommand(target->pid, command))
        return fail("Could not send the hook command.");

    outcome.hooked = true;
    outcome.windowPid = window.pid;
    outcome.process = target->process;
    const std::string profileName = hookProfile == "auto" ? "Auto" : hookProfile;
    outcome.status = {
        cutMessage(formatText("Hooked \"%s\" (%s, PID %d) with profile %s.", windowName.c_str(),
                              target->process.c_str(), target->pid, profileName.c_str())),
        false};
    return outcome;
}

}  // namespace kestrelune::ui
