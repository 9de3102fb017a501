/*
 * Builds the JavaScript texts KWin loads: a probe that calls the app back with the active window,
 * and a loop that sets fullScreen on one pid's windows.
 */
#include "app/kwin/kwin_scripts.h"

#include "app/dbus/app_bus_name.h"

namespace kestrelune::ui {

std::string probeScriptText() {
    // Without an active window the script still calls back, with pid 0 and empty strings.
    return std::string("const w = workspace.activeWindow;\ncallDBus(\"") + kAppBusName + "\", \"" +
           kProbePath + "\", \"" + kProbeInterface + "\", \"" + kProbeMember +
           "\",\n         w ? w.pid : 0, w ? String(w.resourceClass) : \"\", w ? "
           "String(w.caption) : \"\");\n";
}

std::string fullscreenScriptText(std::int32_t pid, bool on) {
    return "for (const w of workspace.windowList()) {\n    if (w.pid === " + std::to_string(pid) +
           " && w.normalWindow) w.fullScreen = " + (on ? "true" : "false") + ";\n}\n";
}

}  // namespace kestrelune::ui
