// The profile in force for this process: read from the user's configuration
// when the first instance is created and again when the game is hooked. Every
// function here runs with the settings mutex held by the caller and works on
// settings().
#pragma once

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

}  // namespace kestrelune::layer
