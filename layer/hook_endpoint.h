// This process as an endpoint that the settings app and the tool switch on
// and off: reading its hook command, applying a profile and writing its
// status file. Every function here runs with the settings mutex held by the
// caller and works on settings().
#pragma once

#include <cstdint>
#include <string>

#include "common/config.h"

namespace kestrelune::layer {

// The configuration as read once, with the error text of that read (empty
// when it was read cleanly).
struct LoadedConfig {
    config::Config config;
    std::string error;
};

// Reads the user's configuration file.
LoadedConfig loadLayerConfig();

// Loads the configuration and makes the profile for this program current:
// `requested` unless empty or "auto", else KESTRELUNE_PROFILE, else the
// program's match, else the default profile. A recording process
// (KESTRELUNE_RECORD) gets frame generation and scaling switched off. Logs
// the profile line, clears the note and sets frameGenReady.
void applyProfile(const std::string& requested);
// The same with a configuration the caller has read already.
void applyProfile(const std::string& requested, const LoadedConfig& loaded);

// At most every 250 ms, reads this process's command file; a command with a
// new sequence number hooks (applying its profile) or unhooks. True when it
// changed the activation or re-applied a profile; the caller then makes the
// game rebuild its swapchains, and settings().generation has moved on.
bool pollHookCommand();
// The same at `nowNs` on the monotonic clock.
bool pollHookCommand(std::int64_t nowNs);

// Writes this process's status file with the two frame rates and marks it
// for removal at exit. Failures leave the previous file in place.
void writeStatusFile(double fps, double outputFps);

}  // namespace kestrelune::layer
