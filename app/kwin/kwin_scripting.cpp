#include "app/kwin/kwin_scripting.h"

#include <unistd.h>

#include <utility>
#include <vector>

#include "app/dbus/app_bus_name.h"
#include "app/kwin/kwin_scripts.h"
#include "app/kwin/script_file.h"
#include "app/kwin/x11_fullscreen.h"
#include "app/monotonic_clock.h"

namespace kestrelune::ui {

namespace {

constexpr char kKwin[] = "org.kde.KWin";
constexpr char kScriptingPath[] = "/Scripting";
constexpr char kScriptingInterface[] = "org.kde.kwin.Scripting";
constexpr char kScriptInterface[] = "org.kde.kwin.Script";

}  // namespace

KwinScripting::~KwinScripting() {
    unloadProbe();
    if (!fullscreenScriptPath.empty()) {
        if (connected()) unloadScript(kFullscreenScriptName);
        ::unlink(fullscreenScriptPath.c_str());
        fullscreenScriptPath.clear();
    }
}

std::int64_t KwinScripting::loadScript(const std::string& path, const std::string& name) {
    const auto reply = conn->call(kKwin, kScriptingPath, kScriptingInterface, "loadScript",
                                  {stringArg(path), stringArg(name)});
    // An answer of another type carries no id: reading it as 0 would run
    // whatever script KWin holds as number 0.
    if (!reply || reply->args.empty() || reply->args[0].type != 'i') return -1;
    return reply->args[0].number;
}

void KwinScripting::unloadScript(const std::string& name) {
    (void)conn->call(kKwin, kScriptingPath, kScriptingInterface, "unloadScript", {stringArg(name)});
}

bool KwinScripting::runScript(std::int64_t id) {
    return conn
        ->call(kKwin, std::string(kScriptingPath) + "/Script" + std::to_string(id),
               kScriptInterface, "run")
        .has_value();
}

bool KwinScripting::startProbe() {
    if (!connected()) return false;
    // Whatever was queued before this probe, a late report of an earlier
    // one included, says nothing about the window focused now.
    conn->pendingCalls.clear();
    kwinOwner = conn->nameOwner(kKwin);
    if (kwinOwner.empty()) return false;
    const auto path = runtimeFilePath(kProbeScriptFile);
    if (!path) return false;
    // Set before writing: a later unloadProbe then still cleans up whatever
    // part of this went through.
    probeScriptPath = *path;
    if (!writeScriptFile(probeScriptPath, probeScriptText())) return false;
    // A copy left loaded by an earlier run would hold the name.
    unloadScript(kProbeScriptName);
    const std::int64_t id = loadScript(probeScriptPath, kProbeScriptName);
    if (id < 0) return false;
    if (!runScript(id)) {
        unloadProbe();
        return false;
    }
    return true;
}

bool KwinScripting::pollProbe(std::optional<focus::FocusedWindow>& window, std::string& error) {
    if (!probing) return false;
    if (!kwinAvailable) return endThroughX11(window, error, {});

    // Calls that came in during other calls first, then what waits on the
    // socket, in the order they arrived; straight into this list, so a
    // full queue cannot crowd the report out.
    std::vector<DbusMessage> calls = std::move(conn->pendingCalls);
    conn->pendingCalls.clear();
    DbusMessage m;
    for (int taken = 0; taken < kMaxMessagesPerPoll && connected() && conn->readMessage(m, 0);
         ++taken)
        if (m.type == kMethodCall) calls.push_back(std::move(m));
    for (const DbusMessage& call : calls) {
        if (call.member != kProbeMember || call.path != kProbePath || call.sender != kwinOwner)
            continue;
        conn->sendEmptyReturn(call);
        if (call.args.size() < 3 || call.args[0].number < 1)
            return endThroughX11(window, error, "KWin reported no active window");
        unloadProbe();
        probing = false;
        focus::FocusedWindow found;
        found.pid = static_cast<std::int32_t>(call.args[0].number);
        found.title = call.args[2].text;
        found.windowClass = call.args[1].text;
        found.via = "kwin";
        window = std::move(found);
        return true;
    }
    if (monotonicNs() <= probeDeadline) return false;
    return endThroughX11(window, error, "KWin did not answer");
}

bool KwinScripting::endThroughX11(std::optional<focus::FocusedWindow>& window, std::string& error,
                                  const std::string& kwinError) {
    unloadProbe();
    probing = false;
    std::string x11Error;
    window = focus::focusedX11Window(x11Error);
    if (!window) error = kwinError.empty() ? x11Error : kwinError + "; " + x11Error;
    return true;
}

FullscreenSwitch KwinScripting::setFullscreen(std::int32_t pid, bool on) {
    // Windows of unknown owner read as pid 0: no such pid is ever a target,
    // and the script text holds nothing but a real pid.
    if (pid < 1) return {FullscreenSwitch::Way::X11, 0};
    if (connected() && conn->nameHasOwner(kKwin)) {
        const auto path = runtimeFilePath(kFullscreenScriptFile);
        if (path) {
            fullscreenScriptPath = *path;
            if (writeScriptFile(fullscreenScriptPath, fullscreenScriptText(pid, on))) {
                unloadScript(kFullscreenScriptName);
                const std::int64_t id = loadScript(fullscreenScriptPath, kFullscreenScriptName);
                if (id >= 0) {
                    (void)runScript(id);
                    fullscreenUnloadAt = monotonicNs() + kFullscreenUnloadDelayNs;
                    return {FullscreenSwitch::Way::Kwin, 0};
                }
            }
        }
    }
    if (const std::optional<std::size_t> windows = setFullscreenX11(pid, on))
        return {FullscreenSwitch::Way::X11, *windows};
    return {};
}

void KwinScripting::unloadFullscreenIfDue() {
    if (fullscreenScriptPath.empty() || monotonicNs() <= fullscreenUnloadAt) return;
    if (connected()) unloadScript(kFullscreenScriptName);
    ::unlink(fullscreenScriptPath.c_str());
    fullscreenScriptPath.clear();
}

void KwinScripting::unloadProbe() {
    if (probeScriptPath.empty()) return;
    if (connected()) unloadScript(kProbeScriptName);
    ::unlink(probeScriptPath.c_str());
    probeScriptPath.clear();
}

}  // namespace kestrelune::ui
