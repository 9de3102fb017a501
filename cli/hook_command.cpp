/*
 * Runs the hook subcommands. `list` prints a table of the processes whose layer has written a
 * status. `on` and `off` switch frame generation in one given pid, and `focused` waits out a
 * countdown, then targets the process of the focused X11 window. Each targeting path finds the
 * layer's status for the pid, checks it again with stillRunning just before writing, and only then
 * sends a command. Every path returns 0 on success and 1 on a failure or a usage answer, with
 * errors on standard error.
 */
#include "cli/hook_command.h"

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "cli/usage.h"
#include "common/hook_lookup.h"
#include "common/printable_text.h"
#include "common/process_identity.h"
#include "common/text_format.h"
#include "common/x11_focus.h"

namespace kestrelune::cli {

namespace {

constexpr int kDefaultCountdownSeconds = 10;

// Rounds half up for the positive rates shown in the list: 59.5 gives 60 and 59.4 gives 59.
double wholeRate(double fps) {
    return std::trunc(fps + 0.5);
}

// The lookup saw a live process; it may have exited and its pid gone to
// another program since. Checked right before the command file is written.
std::optional<hook::HookStatus> stillRunning(std::optional<hook::HookStatus> found) {
    if (found && !hook::statusWrittenByRunningProcess(found->pid)) return std::nullopt;
    return found;
}

// Writes one command to the layer of the target's pid. On failure it prints the reason when
// sendHookCommand gave one and a bare line otherwise, then returns false.
bool send(const hook::HookStatus& target, bool active, const std::string& profile) {
    hook::HookCommand command;
    command.active = active;
    command.profile = profile;
    command.sequence = 0;
    std::string error;
    if (hook::sendHookCommand(target.pid, command, &error)) return true;
    if (error.empty())
        std::fprintf(stderr, "could not write the command\n");
    else
        std::fprintf(stderr, "could not write the command: %s\n", error.c_str());
    return false;
}

int hookList() {
    std::fputs(hookListReport(hook::listHooks()).c_str(), stdout);
    return 0;
}

// args[0] is the word on or off, args[1] the pid and args[2] an optional profile. A pid with no
// process gets its own message before any lookup for a layer.
int hookOnOff(bool on, const std::vector<std::string>& args) {
    if (args.size() < 2) return printUsage();
    const std::optional<int> parsed = hook::parsePid(args[1]);
    if (!parsed) return printUsage();
    const int pid = *parsed;
    if (!hook::processExists(pid)) {
        std::fprintf(stderr, "no process %d\n", pid);
        return 1;
    }
    // The profile is sent for off too; without a third word it is auto.
    const std::string profile = args.size() > 2 ? args[2] : "auto";
    const std::optional<hook::HookStatus> target = stillRunning(hook::findHookedFor(pid));
    if (!target) {
        std::fprintf(stderr, "process %d has no Kestrelune layer loaded\n", pid);
        return 1;
    }
    if (!send(*target, on, profile)) return 1;
    std::printf("%s %s (pid %d)\n", on ? "hooking" : "unhooking",
                printableText(target->process).c_str(), target->pid);
    return 0;
}

int hookFocused(const std::vector<std::string>& args) {
    std::string error;
    // Without a server the lookup can only fail: say so before the wait.
    if (!focus::x11ServerReachable(error)) {
        std::fprintf(stderr, "no focused window: %s\n", error.c_str());
        return 1;
    }
    // parseDecimal reads a missing number as 0, so a word such as abc, or any value below 1, skips
    // the countdown. A value of 3 prints 3, 2, 1 on one line, each overwritten through the
    // carriage return.
    const int seconds = args.size() > 1 ? parseDecimal(args[1]) : kDefaultCountdownSeconds;
    for (int s = seconds; s >= 1; --s) {
        std::printf("\rclick the game window... %2d ", s);
        std::fflush(stdout);
        ::sleep(1);
    }
    std::printf("\n");
    const std::optional<focus::FocusedWindow> window = focus::focusedX11Window(error);
    if (!window) {
        std::fprintf(stderr, "no focused window: %s\n", error.c_str());
        return 1;
    }
    std::printf("focused: \"%s\" (%s, pid %d)\n", printableText(window->title).c_str(),
                printableText(window->windowClass).c_str(), window->pid);
    const std::optional<hook::HookStatus> target = stillRunning(hook::findHookedFor(window->pid));
    if (!target) {
        std::fprintf(stderr, "that program has no Kestrelune layer loaded\n");
        return 1;
    }
    if (!send(*target, true, "auto")) return 1;
    std::printf("hooking %s (pid %d)\n", printableText(target->process).c_str(), target->pid);
    return 0;
}

}  // namespace

// strtol stops at the first non-digit and clamps to the long range, and the checks then clamp to
// int. So 12abc gives 12, and 5000000000 gives INT_MAX where long is 64 bits.
int parseDecimal(const std::string& text) {
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

std::string hookListReport(const std::vector<hook::HookStatus>& hooks) {
    if (hooks.empty())
        return "No hookable programs. Programs get the layer when they start while it is "
               "installed in click-to-hook mode (kestrelune-cli layer install).\n";
    std::string out =
        formatText("  %-7s %-28s %-11s %-6s %s\n", "PID", "PROGRAM", "SIZE", "STATE", "DETAILS");
    for (const hook::HookStatus& h : hooks) {
        std::string profile, rates, note;
        if (h.active) {
            profile = "profile " + printableText(h.profile);
            // Rates appear only for a hooked process that reports a frame rate above zero.
            if (h.fps > 0)
                rates = formatText(", %.0f -> %.0f fps", wholeRate(h.fps), wholeRate(h.outputFps));
        }
        if (!h.note.empty()) note = "  ! " + printableText(h.note);
        // Width and height fill one column together, as 1920x1080 padded to the 11 characters of
        // the SIZE header.
        out += formatText("  %-7d %-28s %4ux%-6u %-6s %s%s%s\n", h.pid,
                          printableText(h.process).c_str(), static_cast<unsigned>(h.width),
                          static_cast<unsigned>(h.height), h.active ? "hooked" : "idle",
                          profile.c_str(), rates.c_str(), note.c_str());
    }
    return out;
}

int runHookCommand(const std::vector<std::string>& args) {
    // No words at all list the hooks.
    const std::string sub = args.empty() ? "list" : args[0];
    if (sub == "list") return hookList();
    if (sub == "on") return hookOnOff(true, args);
    if (sub == "off") return hookOnOff(false, args);
    if (sub == "focused") return hookFocused(args);
    return printUsage();
}

}  // namespace kestrelune::cli
