#include "app/modes/no_window_modes.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "app/dbus/app_bus_name.h"
#include "app/dbus/connection.h"
#include "app/kwin/kwin_scripting.h"
#include "app/modes/app_mode.h"
#include "app/monotonic_clock.h"
#include "common/paths.h"

namespace kestrelune::ui {

namespace {

constexpr auto kProbePollPeriod = std::chrono::milliseconds(20);
constexpr auto kFullscreenWait = std::chrono::milliseconds(1200);

}  // namespace

int runCliMode(int argc, char** argv) {
    const std::string tool = (exeDir() / "kestrelune-cli").string();
    std::string toolArg = tool;
    argv[1] = toolArg.data();
    (void)argc;
    ::execv(tool.c_str(), argv + 1);
    std::perror(tool.c_str());
    return 127;
}

int runProbeMode() {
    DbusConnection connection;
    if (connection.connect()) connection.requestName(kAppBusName);

    std::optional<focus::FocusedWindow> window;
    std::string error;
    {
        KwinScripting kwin(&connection);
        kwin.probing = true;
        kwin.kwinAvailable = kwin.startProbe();
        kwin.probeDeadline = monotonicNs() + kProbeTimeoutNs;
        while (!kwin.pollProbe(window, error))
            std::this_thread::sleep_for(kProbePollPeriod);
    }

    if (!window) {
        std::printf("no focused window: %s\n", error.c_str());
        return 1;
    }
    std::printf("focused window: \"%s\" class=%s pid=%d via %s\n", window->title.c_str(),
                window->windowClass.c_str(), window->pid, window->via.c_str());
    return 0;
}

int runFullscreenMode(const char* pidText, const char* stateWord) {
    const std::optional<std::int32_t> pid = parsePid(pidText);
    if (!pid) return 0;
    const bool on = std::strcmp(stateWord, "on") == 0;

    DbusConnection connection;
    (void)connection.connect();
    {
        KwinScripting kwin(&connection);
        kwin.setFullscreen(*pid, on);
        std::this_thread::sleep_for(kFullscreenWait);
        kwin.unloadFullscreenIfDue();
    }
    return 0;
}

}  // namespace kestrelune::ui
