/*
 * Matches a pid to a layer status entry: first by equal pid, then by walking parent links from
 * each entry up to the pid, then from the pid up to an entry. findHookedFor supplies the live list
 * and parentPid.
 */
#include "common/hook_lookup.h"

#include "common/process_scan.h"

namespace kestrelune::hook {

namespace {

// Bounded so that a parent chain that loops (a pid reused while we walk)
// cannot keep us here.
constexpr int kMaxWalkRounds = 64;

bool walkReaches(int start, int target, const ParentOf& parentOf) {
    int current = start;
    // The start itself is checked first, so start == target is true at once. A parent of 0 or 1
    // ends the walk, so pid 1 is never reached as a target.
    for (int round = 0; round < kMaxWalkRounds && current > 1; ++round) {
        if (current == target) return true;
        current = parentOf(current);
    }
    return false;
}

}  // namespace

std::optional<HookStatus> findHookedIn(int pid, const std::vector<HookStatus>& hooks,
                                       const ParentOf& parentOf) {
    if (pid <= 0 || hooks.empty()) return std::nullopt;
    for (const HookStatus& entry : hooks)
        if (entry.pid == pid) return entry;
    // The walk starts at the entry, so a hit means the entry is a descendant of pid.
    for (const HookStatus& entry : hooks)
        if (entry.pid > 1 && walkReaches(entry.pid, pid, parentOf)) return entry;
    if (pid > 1)
        for (const HookStatus& entry : hooks)
            if (walkReaches(pid, entry.pid, parentOf)) return entry;
    return std::nullopt;
}

std::optional<HookStatus> findHookedFor(int pid) {
    if (pid <= 0) return std::nullopt;
    return findHookedIn(pid, listHooks(), [](int child) { return parentPid(child); });
}

}  // namespace kestrelune::hook
