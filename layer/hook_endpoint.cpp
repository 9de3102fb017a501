/*
 * Lets the settings app switch this process on and off through a command file named by its pid,
 * and reports back through a status file. pollHookCommand is the entry point: it rate-limits
 * itself on the monotonic clock, removes a leftover command once, and acts only on a sequence
 * number it has not seen. handleCommand then flips settings().active, re-applying a profile on
 * each hook. applyProfile turns the configuration, the requested name and the environment into
 * settings().profile.
 */
#include "layer/hook_endpoint.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "common/config_file.h"
#include "common/env.h"
#include "common/hook_files.h"
#include "common/process_identity.h"
#include "layer/log.h"
#include "layer/settings.h"

namespace kestrelune::layer {

namespace {
// 250'000'000 ns is 0.25 s, so the file is read at most four times a second.
constexpr std::int64_t kPollIntervalNs = 250'000'000;

// A command file older than this process was left by a process that had
// the same pid and ended without removing it; applying it would hook a game
// nobody asked to hook.
void removeCommandLeftBefore(int pid) {
    const std::filesystem::path path = hook::commandPath(pid);
    const std::optional<double> written = hook::modifiedSinceBoot(path);
    const std::optional<double> started = hook::processStartSinceBoot(pid);
    // The file is kept when either time is unknown; only a file that couldHaveWritten rules out
    // for this process is unlinked.
    if (written && started && !hook::couldHaveWritten(*started, *written)) ::unlink(path.c_str());
}

// Hooks or unhooks by `command`; true when the activation or the profile
// in force changed.
bool handleCommand(LayerSettings& s, const hook::HookCommand& command) {
    // A hook command returns true even when already active, so a new sequence with another profile
    // takes effect.
    if (command.active) {
        log("%s: hooked from the app", s.programName.c_str());
        s.active = true;
        applyProfile(command.profile);
        writeStatusFile(0.0, 0.0);
        return true;
    }
    // Unhooking an inactive process changes nothing and reports no change.
    if (!s.active) return false;
    log("%s: unhooked", s.programName.c_str());
    s.active = false;
    s.note.clear();
    writeStatusFile(0.0, 0.0);
    return true;
}

// steady_clock does not move with wall-clock changes, so the poll schedule cannot jump.
std::int64_t monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

LoadedConfig loadLayerConfig() {
    LoadedConfig loaded;
    // The error text goes into loaded.error and the returned configuration is used anyway.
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
    // With the variable unset, profileFor receives an empty name and picks by program name.
    if (name.empty() || name == "auto") {
        const char* fromEnv = nonEmptyEnv("KESTRELUNE_PROFILE");
        name = fromEnv ? fromEnv : "";
    }
    s.profile = config.profileFor(s.programName, name.c_str());
    // A recording process captures the game's own frames, untouched.
    if (nonEmptyEnv("KESTRELUNE_RECORD")) {
        s.profile.frameGen = false;
        s.profile.scaling = config::kScalingOff;
    }
    s.note.clear();
    log("%s: profile \"%s\" (frame gen %s, %dx, flow %.2f, scaling %s at %.0f%%)",
        s.programName.c_str(), s.profile.name.c_str(), s.profile.frameGen ? "on" : "off",
        s.profile.multiplier, s.profile.flowScale,
        config::optionKey(config::scalingOptions, s.profile.scaling),
        s.profile.renderScale * 100.0);
    // Taken after the recording override, so a recording process is never ready.
    s.frameGenReady = s.profile.frameGen;
    if (s.frameGenReady) log("frame generation ready (Quorvane Motion)");
}

bool pollHookCommand() {
    return pollHookCommand(monotonicNs());
}

bool pollHookCommand(std::int64_t now) {
    LayerSettings& s = settings();
    // Example: a read at 1,000,000,000 ns sets the next to 1,250,000,000; a call at 1,100,000,000
    // returns here.
    if (now < s.nextPollNs) return false;
    // Set before reading, so a missing file is also read only four times a second.
    s.nextPollNs = now + kPollIntervalNs;
    // Runs once, before the first read, so a stale command is gone before it could be applied.
    if (!s.staleCommandChecked) {
        s.staleCommandChecked = true;
        removeCommandLeftBefore(s.pid);
    }
    const auto command = hook::readHookCommand(s.pid);
    // A missing file, or one already acted on, changes nothing.
    if (!command || command->sequence == s.lastSequence) return false;
    // Recorded even when handleCommand reports no change, so that command is not handled again.
    s.lastSequence = command->sequence;
    if (!handleCommand(s, *command)) return false;
    // Moves only when the activation or profile changed.
    ++s.generation;
    return true;
}

void writeStatusFile(double fps, double outputFps) {
    LayerSettings& s = settings();
    hook::HookStatus status;
    status.process = s.programName;
    status.active = s.active;
    if (s.active) status.profile = s.profile.name;
    status.width = s.width;
    status.height = s.height;
    status.fps = fps;
    status.outputFps = outputFps;
    status.note = s.note;
    std::string error;
    (void)hook::writeHookStatus(status, s.pid, error);
    // Set whatever the write's outcome.
    s.statusWritten = true;
}

}  // namespace kestrelune::layer
