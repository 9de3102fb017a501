// Which running layer process a pid stands for. A launcher or wrapper often
// owns the window or the pid the user names while its child runs the game's
// Vulkan code, and a game may show its window from a process it started.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "common/hook_files.h"

namespace kestrelune::hook {

// Parent of a pid, 0 when it cannot be read.
using ParentOf = std::function<int(int)>;

// The entry of `hooks` that belongs to `pid`: the process itself, else the
// first entry that descends from it, else the first entry it descends from.
std::optional<HookStatus> findHookedIn(int pid, const std::vector<HookStatus>& hooks,
                                       const ParentOf& parentOf);

// findHookedIn over a fresh list of the running layer processes and the
// parent links in /proc.
std::optional<HookStatus> findHookedFor(int pid);

}  // namespace kestrelune::hook
