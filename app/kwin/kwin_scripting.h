// KWin scripting: the focus probe and the fullscreen switch. Each job writes
// a small script, has KWin load and run it and unloads it again; without
// KWin (or without a private runtime directory for the script) both fall
// back to X11.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/dbus/connection.h"
#include "app/kwin/fullscreen_switch.h"
#include "common/x11_focus.h"

namespace kestrelune::ui {

// How long a probe waits for KWin's report, and how long a fullscreen
// script stays loaded.
inline constexpr std::int64_t kProbeTimeoutNs = 1'500'000'000;
inline constexpr std::int64_t kFullscreenUnloadDelayNs = 1'000'000'000;
// Messages one poll takes off the socket at most, so a flood cannot hold it.
inline constexpr int kMaxMessagesPerPoll = 256;

// Must be destroyed before the connection it uses: its destructor may still
// unload scripts over it.
class KwinScripting {
public:
    explicit KwinScripting(DbusConnection* connection) : conn(connection) {}
    ~KwinScripting();
    KwinScripting(const KwinScripting&) = delete;
    KwinScripting& operator=(const KwinScripting&) = delete;

    // Loads and runs the probe script; true when KWin answered the run.
    bool startProbe();
    // True once the probe has ended: `window` is set, or cleared with the
    // reason in `error`. False while it waits, or when no probe runs.
    bool pollProbe(std::optional<focus::FocusedWindow>& window, std::string& error);
    // KWin's script when KWin runs scripts, else the X11 requests.
    FullscreenSwitch setFullscreen(std::int32_t pid, bool on);
    void unloadFullscreenIfDue();
    void unloadProbe();

    DbusConnection* conn = nullptr;
    bool probing = false;
    bool kwinAvailable = false;
    std::int64_t probeDeadline = 0;
    std::string probeScriptPath;
    std::int64_t fullscreenUnloadAt = 0;
    std::string fullscreenScriptPath;
    // The unique bus name that owned org.kde.KWin when the probe started:
    // only its report is believed, since any client can call the app.
    std::string kwinOwner;

private:
    bool endThroughX11(std::optional<focus::FocusedWindow>& window, std::string& error,
                       const std::string& kwinError);
    bool connected() const { return conn && conn->connected(); }
    // The script id KWin gave the loaded file; -1 when loading failed or
    // the answer was not a number.
    std::int64_t loadScript(const std::string& path, const std::string& name);
    void unloadScript(const std::string& name);
    bool runScript(std::int64_t id);
};

}  // namespace kestrelune::ui
