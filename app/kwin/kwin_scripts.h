// The JavaScript the app hands KWin, as plain texts. They are built only
// from the app's compile-time bus name and an integer pid, so nothing from
// outside can reach the script source.
#pragma once

#include <cstdint>
#include <string>

namespace kestrelune::ui {

inline constexpr char kProbeScriptName[] = "kestrelune-probe";
inline constexpr char kProbeScriptFile[] = "kestrelune-probe.js";
inline constexpr char kFullscreenScriptName[] = "kestrelune-fullscreen";
inline constexpr char kFullscreenScriptFile[] = "kestrelune-fullscreen.js";

// Calls the app back with the active window's pid, resource class and caption.
std::string probeScriptText();
// Sets fullScreen on every normal window of `pid`.
std::string fullscreenScriptText(std::int32_t pid, bool on);

}  // namespace kestrelune::ui
