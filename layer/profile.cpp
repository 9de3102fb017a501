/*
 * Chooses the active profile and stores it in the shared settings. The config file is loaded and
 * any load error is logged, while the returned config is still used. The profile name comes from
 * the argument, or from KESTRELUNE_PROFILE when the argument is empty or "auto".
 */
#include "layer/profile.h"

#include "common/config_file.h"
#include "common/env.h"
#include "layer/log.h"
#include "layer/settings.h"

namespace kestrelune::layer {

LoadedConfig loadLayerConfig() {
    LoadedConfig loaded;
    loaded.config = config::loadConfig(config::configPath(), &loaded.error);
    return loaded;
}

void applyProfile(const std::string& requested) {
    applyProfile(requested, loadLayerConfig());
}

void applyProfile(const std::string& requested, const LoadedConfig& loaded) {
    LayerSettings& s = settings();
    if (!loaded.error.empty()) log("config error, using defaults: %s", loaded.error.c_str());
    const config::Config& config = loaded.config;

    std::string name = requested;
    if (name.empty() || name == "auto") {
        const char* fromEnv = nonEmptyEnv("KESTRELUNE_PROFILE");
        // With the variable unset the name is empty, and profileFor decides from the program name
        // alone.
        name = fromEnv ? fromEnv : "";
    }
    s.profile = config.profileFor(s.programName, name.c_str());
    // A recording process captures the game's own frames, untouched.
    if (nonEmptyEnv("KESTRELUNE_RECORD")) {
        s.profile.frameGen = false;
        s.profile.scaling = config::kScalingOff;
    }
    // The note is cleared so that nothing from an earlier profile carries over.
    s.note.clear();
    log("%s: profile \"%s\" (frame gen %s, %dx, flow %.2f, scaling %s at %.0f%%)",
        s.programName.c_str(), s.profile.name.c_str(), s.profile.frameGen ? "on" : "off",
        s.profile.multiplier, s.profile.flowScale,
        config::optionKey(config::scalingOptions, s.profile.scaling),
        s.profile.renderScale * 100.0);
    // Readiness copies the profile's frame-generation choice.
    s.frameGenReady = s.profile.frameGen;
    if (s.frameGenReady) log("frame generation ready (Quorvane Motion)");
}

}  // namespace kestrelune::layer
