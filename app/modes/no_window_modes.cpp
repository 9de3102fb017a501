/*
 * Runs the three uses that open no window: handing off to the command-line tool, printing the
 * focused window and switching fullscreen. The last two open a bus connection and a KwinScripting
 * over it, scoped in a block so the scripts are unloaded before the connection is destroyed.
 */
#include "app/modes/no_window_modes.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "app/dbus/app_bus_name.h"
#include "app/dbus/connection.h"
#include "app/kwin/kwin_scripting.h"
#include "app/modes/app_mode.h"
#include "app/monotonic_clock.h"
#include "common/paths.h"
#include "common/printable_text.h"
#include "common/process_identity.h"

namespace kestrelune::ui {

namespace {

constexpr auto kProbePollPeriod = std::chrono::milliseconds(20);
constexpr auto kFullscreenWait = std::chrono::milliseconds(1200);

}  // namespace

int runCliMode(int argc, char** argv) {
    const std::string tool = (exeDir() / "kestrelune-cli").string();
    std::string toolArg = tool;
    // The word "cli" becomes the tool's own path, so the tool sees argv + 1 as an ordinary
    // argument list; toolArg stays alive until execv replaces the process.
    argv[1] = toolArg.data();
    (void)argc;
    ::execv(tool.c_str(), argv + 1);
    std::perror(tool.c_str());
    return 127;
}

int runProbeMode() {
    DbusConnection connection;
    // The name lets KWin's probe script call the app; a failed connection still goes on, and the
    // poll then asks X11 instead.
    if (connection.connect()) connection.requestName(kAppBusName);

    std::optional<focus::FocusedWindow> window;
    std::string error;
    {
        KwinScripting kwin(&connection);
        kwin.probing = true;
        kwin.kwinAvailable = kwin.startProbe();
        // Set after startProbe, so writing and loading the script does not eat into KWin's time to
        // answer.
        kwin.probeDeadline = monotonicNs() + kProbeTimeoutNs;
        while (!kwin.pollProbe(window, error))
            std::this_thread::sleep_for(kProbePollPeriod);
    }

    if (!window) {
        std::printf("no focused window: %s\n", error.c_str());
        return 1;
    }
    // Title and class are the window's own: escaped as the tool prints
    // them, so a title cannot drive the terminal.
    std::printf("focused window: \"%s\" class=%s pid=%d via %s\n",
                printableText(window->title).c_str(), printableText(window->windowClass).c_str(),
                window->pid, window->via.c_str());
    return 0;
}

int runFullscreenMode(const char* pidText, const char* stateWord) {
    const std::optional<std::int32_t> pid = parsePid(pidText);
    const std::optional<bool> on = parseFullscreenWord(stateWord);
    if (!pid || !on) {
        std::fprintf(stderr, "%s\n", kFullscreenUsage);
        return 1;
    }
    if (!hook::processExists(*pid)) {
        std::fprintf(stderr, "kestrelune: no process %d\n", *pid);
        return 1;
    }

    DbusConnection connection;
    (void)connection.connect();
    FullscreenSwitch done;
    {
        KwinScripting kwin(&connection);
        done = kwin.setFullscreen(*pid, *on);
        // Waits longer than kFullscreenUnloadDelayNs, so unloadFullscreenIfDue finds the script
        // due and removes it together with its file.
        std::this_thread::sleep_for(kFullscreenWait);
        kwin.unloadFullscreenIfDue();
    }
    if (const std::optional<std::string> error = fullscreenError(*pid, done)) {
        std::fprintf(stderr, "kestrelune: %s\n", error->c_str());
        return 1;
    }
    return 0;
}

}  // namespace kestrelune::ui
