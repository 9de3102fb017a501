/*
 * Fills and writes hook status files through the same writer the layer uses; a failed write
 * becomes an exception carrying the writer's error text.
 */
#include "tests/support/hook_status_files.h"

#include <stdexcept>

namespace kestrelune::test {

hook::HookStatus sampleHookStatus() {
    hook::HookStatus s;
    s.process = "Game.exe";
    s.active = true;
    s.profile = "Fast";
    s.width = 1920;
    s.height = 1080;
    s.fps = 59.940059;
    s.outputFps = 144;
    // Both line-break characters appear in the note.
    s.note = "first line\nsecond\rthird";
    s.updated = 1700000000;
    return s;
}

void writeStatus(int pid, const hook::HookStatus& status) {
    std::string error;
    if (!hook::writeHookStatus(status, pid, error)) throw std::runtime_error(error);
}

// Fields not set here keep HookStatus's defaults.
void writeStatus(int pid, const std::string& process, bool active, const std::string& profile) {
    hook::HookStatus status;
    status.process = process;
    status.active = active;
    status.profile = profile;
    writeStatus(pid, status);
}

}  // namespace kestrelune::test
