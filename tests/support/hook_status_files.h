// Status files of stand-in hooked programs, written as the layer writes them.
#pragma once

#include <string>

#include "common/hook_files.h"

namespace kestrelune::test {

// A running hooked game with every field filled, the note included; cases
// change what they are about.
hook::HookStatus sampleHookStatus();

// Writes the status file of `pid` as the layer would; throws when it cannot.
void writeStatus(int pid, const hook::HookStatus& status);
void writeStatus(int pid, const std::string& process, bool active = false,
                 const std::string& profile = {});

}  // namespace kestrelune::test
