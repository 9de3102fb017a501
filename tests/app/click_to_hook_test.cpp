// Click to hook without a window: the countdown and what follows the
// focused-window query, with the command file written for real.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/state/app_state.h"
#include "app/state/click_to_hook.h"
#include "tests/support/test_env.h"

namespace kestrelune::ui {
namespace {

// Clock values in these tests are nanoseconds, so one second is 10^9 and the countdown steps are
// whole multiples of it.
constexpr std::int64_t kSecond = 1'000'000'000;

// Delay 3 pressed at time 100 gives ticks due at 100+1s, then one second after each step's frame.
// Steps showing 3 and 2 return a status line; the step that reaches 0 returns none and starts the
// focused-window query instead.
TEST(Countdown, StartsStepsCancelsAndEndsInTheQuery) {
    ClickToHook state;
    std::optional<StatusLine> line = pressStart(state, 3, 100);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, "Click your game window now. Hooking the focused window in 3 s...");
    EXPECT_FALSE(line->isError);
    EXPECT_EQ(state.countdown, 3);
    EXPECT_EQ(state.nextTick, 100 + kSecond);

    // One nanosecond before nextTick is not due, so no line and no change.
    EXPECT_FALSE(stepCountdown(state, 100 + kSecond - 1));  // not yet due
    // A late frame: the next step is a second after that frame.
    line = stepCountdown(state, 100 + kSecond + 250);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, "Click your game window now. Hooking the focused window in 2 s...");
    EXPECT_EQ(state.nextTick, 100 + 2 * kSecond + 250);
    EXPECT_TRUE(stepCountdown(state, 100 + 2 * kSecond + 250));
    EXPECT_EQ(state.countdown, 1);
    EXPECT_FALSE(state.probing);
    // The step that reaches zero shows nothing; probing is set so the query runs next.
    EXPECT_FALSE(stepCountdown(state, 100 + 3 * kSecond + 250));
    EXPECT_EQ(state.countdown, 0);
    EXPECT_TRUE(state.probing);

    // While the query runs, Start does nothing.
    const ClickToHook probing = state;
    EXPECT_FALSE(pressStart(state, 3, 200));
    EXPECT_EQ(state.countdown, probing.countdown);
    EXPECT_TRUE(state.probing);
}

TEST(Countdown, SecondPressCancelsAndShortDelaysCountOne) {
    ClickToHook state;
    // Delay 0 is raised to one step, so countdown is 1.
    pressStart(state, 0, 0);  // a delay below 1 counts 1
    EXPECT_EQ(state.countdown, 1);
    // A second press half a second in, while counting down, cancels rather than restarting.
    const std::optional<StatusLine> cancelled = pressStart(state, 0, kSecond / 2);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->text, "Cancelled.");
    EXPECT_FALSE(cancelled->isError);
    EXPECT_EQ(state.countdown, 0);
    // Even far past the tick, a cancelled countdown neither steps nor starts the query.
    EXPECT_FALSE(stepCountdown(state, 10 * kSecond));
    EXPECT_FALSE(state.probing);  // no query after a cancel
}

// Builds a focused window; the class defaults to "cls" so cases that care only about the title can
// leave it out.
focus::FocusedWindow windowOf(std::int32_t pid, std::string title,
                              std::string windowClass = "cls") {
    focus::FocusedWindow w;
    w.pid = pid;
    w.title = std::move(title);
    w.windowClass = std::move(windowClass);
    return w;
}

// Each case fixes the query result, whether the status lookup finds a game, and whether sending
// succeeds, then checks the message and which services were called.
TEST(HookFocusedWindow, EachOutcomeAndItsMessage) {
    constexpr std::int32_t kOwn = 4242;
    hook::HookStatus game;
    game.pid = 777;
    game.process = "Game.exe";
    // Shared tail of every "can't be hooked" message. These cases quote the title, or the class
    // when the title is empty, plus the window PID.
    const std::string cannot =
        "can't be hooked: Kestrelune hasn't loaded into it. Start the game after setting up click "
        "to hook (games already running then need a restart). Only Vulkan games (including DXVK "
        "and VKD3D-Proton) work.";
    // found makes the lookup return the game status; sent is what the sender returns.
    const struct {
        const char* what;
        std::optional<focus::FocusedWindow> window;
        bool ownFocused;
        bool found, sent;
        std::string profile;
        std::string message;
        bool isError;
    } cases[] = {
        {"no window", std::nullopt, false, true, true, "auto",
         "Couldn't find the focused window: no X server. Pick the game from the list below "
         "instead.",
         true},
        {"own pid", windowOf(kOwn, "Kestrelune"), false, true, true, "auto",
         "Kestrelune itself had focus: click the game window during the countdown.", true},
        {"own window focused", windowOf(555, "Game"), true, true, true, "auto",
         "Kestrelune itself had focus: click the game window during the countdown.", true},
        {"pid 0", windowOf(0, "Some window"), false, true, true, "auto",
         "\"Some window\" (PID 0) " + cannot, true},
        {"pid below 0, class named", windowOf(-3, "", "Xterm"), false, true, true, "auto",
         "\"Xterm\" (PID -3) " + cannot, true},
        {"no layer process", windowOf(555, "Game"), false, false, true, "auto",
         "\"Game\" (PID 555) " + cannot, true},
        {"send fails", windowOf(555, "Game"), false, true, false, "auto",
         "Could not send the hook command.", true},
        {"hooked, auto", windowOf(555, "Game"), false, true, true, "auto",
         "Hooked \"Game\" (Game.exe, PID 777) with profile Auto.", false},
        {"hooked, Default", windowOf(555, "", "gameclass"), false, true, true, "Default",
         "Hooked \"gameclass\" (Game.exe, PID 777) with profile Default.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::int32_t> looked, sentTo;
        std::vector<hook::HookCommand> commands;
        // The fakes record each PID they are asked about so the test can check which steps were
        // reached.
        const HookServices services{[&](std::int32_t pid) -> std::optional<hook::HookStatus> {
                                        looked.push_back(pid);
                                        return c.found ? std::optional(game) : std::nullopt;
                                    },
                                    [&](std::int32_t pid, hook::HookCommand& command) {
                                        sentTo.push_back(pid);
                                        commands.push_back(command);
                                        return c.sent;
                                    }};
        // The query carries the window, the error text shown when there is none, whether this
        // program's own window had focus, and this program's PID.
        FocusedWindowQuery query{c.window, "no X server", c.ownFocused, kOwn};
        const HookOutcome outcome = hookFocusedWindow(query, c.profile, services);
        EXPECT_EQ(outcome.status.text, c.message);
        EXPECT_EQ(outcome.status.isError, c.isError);
        EXPECT_EQ(outcome.hooked, !c.isError);
        // The lookup runs only for a real window not owned by this program and with a positive
        // PID. "pid 0", "own pid" and "own window focused" stop before it.
        const bool reachesLookup =
            c.window && !c.ownFocused && c.window->pid > 0 && c.window->pid != kOwn;
        EXPECT_EQ(looked, reachesLookup ? std::vector<std::int32_t>{c.window->pid}
                                        : std::vector<std::int32_t>{});
        // windowPid is the focused window's PID, 555. The process name comes from the status,
        // whose PID is 777.
        if (outcome.hooked) {
            EXPECT_EQ(outcome.windowPid, 555);
            EXPECT_EQ(outcome.process, "Game.exe");
        }
        // The command goes to the status PID 777, not the window PID. Sequence stays 0 with the
        // fake sender, so it is set by sendHookCommand, as the next test's 1 then 2 shows.
        if (!sentTo.empty()) {
            EXPECT_EQ(sentTo, std::vector<std::int32_t>{777});
            EXPECT_TRUE(commands[0].active);
            EXPECT_EQ(commands[0].profile, c.profile);
            EXPECT_EQ(commands[0].sequence, 0u);
        }
    }
}

// The lookup finds nothing, so the message is the cannot-hook one, which starts with the quoted
// title and is capped at 511 bytes.
TEST(HookFocusedWindow, LongTitlesAreCutWithTheMessage) {
    const HookServices none{[](std::int32_t) { return std::optional<hook::HookStatus>(); },
                            [](std::int32_t, hook::HookCommand&) { return true; }};
    FocusedWindowQuery query{windowOf(555, std::string(5000, 't')), "", false, 1};
    const HookOutcome outcome = hookFocusedWindow(query, "auto", none);
    EXPECT_EQ(outcome.status.text.size(), 511u);
    EXPECT_EQ(outcome.status.text.substr(0, 3), "\"tt");

    // A title in another script is cut between two characters.
    std::string wide;
    // Each repetition is one three-byte UTF-8 character.
    for (int i = 0; i < 2000; ++i)
        wide += "\xe6\x97\xa5";
    query.window = windowOf(555, "x" + wide);
    const std::string text = hookFocusedWindow(query, "auto", none).status.text;
    // The quote and "x" take 2 bytes. 169 characters make 509 bytes, while a 170th would reach
    // 512, past 511, so the cut falls before it.
    EXPECT_EQ(text.size(), 2u + 169u * 3u);  // whole characters only
    EXPECT_EQ(text.substr(text.size() - 3), "\xe6\x97\xa5");
}

// Uses the real sender on a PID that no test process holds. Removing its files first makes the
// sequence start at 1 and rise by one per send.
TEST(HookFocusedWindow, SuccessWritesTheCommandFileExactly) {
    const std::int32_t target = 900001;
    hook::removeHookFiles(target);
    hook::HookStatus game;
    game.pid = target;
    game.process = "Game.exe";
    const HookServices real{[&](std::int32_t) { return std::optional(game); },
                            [](std::int32_t pid, hook::HookCommand& command) {
                                return hook::sendHookCommand(pid, command);
                            }};
    FocusedWindowQuery query{windowOf(555, "Game"), "", false, 1};
    // The newline in the profile name is written as a space, which keeps each key on one line of
    // the command file.
    ASSERT_TRUE(hookFocusedWindow(query, "My\nProfile", real).hooked);
    EXPECT_EQ(test::readFile(hook::commandPath(target)),
              "active=1\nprofile=My Profile\nsequence=1\n");
    ASSERT_TRUE(hookFocusedWindow(query, "auto", real).hooked);
    EXPECT_EQ(test::readFile(hook::commandPath(target)), "active=1\nprofile=auto\nsequence=2\n");
    hook::removeHookFiles(target);
}

// The answer follows the profile the game will end up with. That is a profile named by the hook,
// or else one matched by program name, where "SCALED.EXE" matches "scaled.exe".
TEST(HookFullscreen, TheProfileTheGameWillUseDecides) {
    config::Config config;
    config::Profile scaled;
    scaled.name = "Scaled";
    scaled.match = {"scaled.exe"};
    scaled.scaling = config::kScalingFsr1;
    // The copy keeps FSR1 scaling, so only fullscreenOnHook and the match differ from "Scaled".
    config::Profile notFullscreen = scaled;
    notFullscreen.name = "Windowed";
    notFullscreen.match = {"windowed.exe"};
    notFullscreen.fullscreenOnHook = false;
    config.games = {scaled, notFullscreen};
    const struct {
        const char* hookProfile;
        const char* program;
        bool wanted;
    } cases[] = {
        {"auto", "SCALED.EXE", true},     // matched by program name
        {"auto", "windowed.exe", false},  // asks not to
        {"auto", "other.exe", false},     // defaults: no scaling
        {"Scaled", "other.exe", true},    // chosen by name
        {"Default", "scaled.exe", true},  // names no game profile: match decides
        {"Gone", "other.exe", false},    {"", "scaled.exe", true},
    };
    // The message names the failing case, since the table has no SCOPED_TRACE.
    for (const auto& c : cases)
        EXPECT_EQ(fullscreenWanted(config, c.hookProfile, c.program), c.wanted)
            << c.hookProfile << " " << c.program;
}

}  // namespace
}  // namespace kestrelune::ui
