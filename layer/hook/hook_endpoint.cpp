#include "layer/hook/hook_endpoint.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "common/env.h"
#include "common/hook_files.h"
#include "common/process_identity.h"
#include "layer/clock.h"
#include "layer/log.h"
#include "layer/profile.h"
#include "layer/settings.h"

namespace kestrelune::layer {

namespace {
constexpr std::int64_t kPollIntervalNs = 250'000'000;

// A command file older than this process was left by a process that had
// the same pid and ended without removing it; applying it would hook a game
// nobody asked to hook.
void removeCommandLeftBefore(int pid) {
    const std::filesystem::path path = hook::commandPath(pid);
    const std::optional<double> written = hook::modifiedSinceBoot(path);
    const std::optional<double> started = hook::processStartSinceBoot(pid);
    if (written && started && !hook::couldHaveWritten(*started, *written)) ::unlink(path.c_str());
}

// Hooks or unhooks by `command`; true when the activation or the profile
// in force changed.
bool handleCommand(LayerSettings& s, const hook::HookCommand& command) {
    if (command.active) {
        log("%s: hooked from the app", s.programName.c_str());
        s.active = true;
        applyProfile(command.profile);
        writeStatusFile(0.0, 0.0);
        return true;
    }
    if (!s.active) return false;
    log("%s: unhooked", s.programName.c_str());
    s.active = false;
    s.note.clear();
    writeStatusFile(0.0, 0.0);
    return true;
}

}  // namespace

bool pollHookCommand() {
    return pollHookCommand(steadyClockNs());
}

bool pollHookCommand(std::int64_t now) {
    LayerSettings& s = settings();
    if (now < s.nextPollNs) return false;
    // Set before reading, so a missing file is also read only four times a second.
    s.nextPollNs = now + kPollIntervalNs;
    if (!s.staleCommandChecked) {
        s.staleCommandChecked = true;
        removeCommandLeftBefore(s.pid);
    }
    const auto command = hook::readHookCommand(s.pid);
    if (!command || command->sequence == s.lastSequence) return false;
    s.lastSequence = command->sequence;
    if (!handleCommand(s, *command)) return false;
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
    s.statusWritten = true;
}

}  // namespace kestrelune::layer
