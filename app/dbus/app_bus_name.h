// The bus name the settings app claims, and the object KWin's probe script
// calls back on. The probe script is built from these same constants, so the
// script and the claimed name cannot drift apart.
#pragma once

namespace kestrelune::ui {

inline constexpr char kAppBusName[] = "org.kestrelune.Kestrelune";
inline constexpr char kProbeInterface[] = "org.kestrelune.Kestrelune.Probe";
inline constexpr char kProbePath[] = "/Probe";
inline constexpr char kProbeMember[] = "report";

}  // namespace kestrelune::ui
