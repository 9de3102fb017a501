// Finding the layer process that belongs to a pid: the rule over a made-up
// process tree, then over real processes and status files.
#include <gtest/gtest.h>

#include <map>

#include "common/hook_lookup.h"
#include "tests/support/child_process.h"
#include "tests/support/hook_status_files.h"

namespace kestrelune::hook {
namespace {

// Each entry's process name encodes its pid, so a case can check that the returned entry is the
// listed one and not a copy of another.
HookStatus entry(int pid) {
    HookStatus s;
    s.pid = pid;
    s.process = "p" + std::to_string(pid);
    return s;
}

// Parent links of a made-up process tree; pids not in the map have no
// readable parent (0).
ParentOf tree(std::map<int, int> parents) {
    // The map is captured by value, so the lookup stays valid after the argument is gone; a pid
    // that is missing reads as parent 0, which ends a walk.
    return [parents](int pid) {
        auto it = parents.find(pid);
        return it == parents.end() ? 0 : it->second;
    };
}

// The table shows the rule: in list order, an entry wins first if it is the pid itself or has the
// pid among its ancestors. Only when none does, the first entry in list order that lies on the
// pid's own ancestor chain wins, even if a nearer one follows. Pid 1 matches only itself, and pid
// 0 or below never matches.
TEST(FindHookedIn, Cases) {
    // 1 -> 100 (launcher) -> 200 (layer) -> 300 (helper it started)
    //                     -> 210 (layer)
    // 1 -> 400 (layer) -> 500 -> 600;  700 has an unreadable parent.
    const std::map<int, int> parents{{100, 1}, {200, 100}, {300, 200}, {210, 100},
                                     {400, 1}, {500, 400}, {600, 500}, {700, 0}};
    struct Case {
        const char* what;
        int pid;
        std::vector<int> hooks;  // list order
        int found;               // 0: none
    };
    const Case cases[] = {
        {"itself", 200, {200}, 200},
        {"itself before an ancestor listed first", 300, {200, 300}, 300},
        {"launcher to its child", 100, {200}, 200},
        {"launcher to a grandchild", 100, {300}, 300},
        {"first of two descendants in list order", 100, {210, 200}, 210},
        {"first of two descendants, other order", 100, {200, 210}, 200},
        {"descendant before ancestor", 500, {400, 600}, 600},
        {"child of the layer process", 300, {400, 200}, 200},
        {"grandchild of the layer process", 600, {400}, 400},
        {"first ancestor in list order, not the nearest", 300, {100, 200}, 100},
        {"unrelated", 500, {200, 210}, 0},
        {"unreadable parent ends the walk", 700, {200, 400}, 0},
        {"pid 0", 0, {200}, 0},
        {"negative pid", -200, {200}, 0},
        {"empty list", 200, {}, 0},
        {"pid 1 only matches itself", 1, {100, 400}, 0},
        {"pid 1 listed itself", 1, {400, 1}, 1},
    };
    for (const Case& c : cases) {
        std::vector<HookStatus> hooks;
        for (int pid : c.hooks)
            hooks.push_back(entry(pid));
        const auto found = findHookedIn(c.pid, hooks, tree(parents));
        if (c.found == 0) {
            EXPECT_FALSE(found) << c.what << ": got " << found->pid;
        } else {
            ASSERT_TRUE(found) << c.what;
            EXPECT_EQ(found->pid, c.found) << c.what;
            EXPECT_EQ(found->process, "p" + std::to_string(c.found)) << c.what;
        }
    }
}

TEST(FindHookedIn, AnUnreadableLinkEndsOnlyThatWalk) {
    // Entry 800's chain breaks at once; entry 900 still reaches 100.
    const ParentOf parents = tree({{800, 0}, {900, 100}, {100, 1}});
    // Entry 800's walk ends on parent 0 at once, yet the search goes on to entry 900, whose parent
    // is 100.
    const auto found = findHookedIn(100, {entry(800), entry(900)}, parents);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->pid, 900);
}

TEST(FindHookedIn, WalksAreBoundedTo64Rounds) {
    // A chain 1000 -> 1001 -> ... : the start and 63 ancestors are compared.
    const ParentOf chain = [](int pid) { return pid + 1; };
    EXPECT_TRUE(findHookedIn(1063, {entry(1000)}, chain));
    EXPECT_FALSE(findHookedIn(1064, {entry(1000)}, chain));
    EXPECT_TRUE(findHookedIn(2000, {entry(2063)}, chain));
    EXPECT_FALSE(findHookedIn(2000, {entry(2064)}, chain));
    // A loop that never reaches the target ends too.
    const ParentOf loop = tree({{10, 11}, {11, 10}, {12, 13}, {13, 12}});
    EXPECT_FALSE(findHookedIn(12, {entry(10)}, loop));
}

TEST(FindHookedFor, LauncherChildAndHelperOfRealProcesses) {
    using test::ChildProcess;
    // The shell stays alive as the parent of its background sleep, so the status file written for
    // the child must be found by going down from the launcher's pid.
    ChildProcess launcher({"sh", "-c", "sleep 30 & wait"});
    const int child = launcher.waitForChild();
    ASSERT_GT(child, 0);
    test::writeStatus(child, "sleep");

    auto found = findHookedFor(launcher.pid());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->pid, child);
    EXPECT_EQ(found->process, "sleep");

    EXPECT_EQ(findHookedFor(child)->pid, child);
    test::ChildProcess sibling({"sleep", "30"});
    // An unrelated process with no status file of its own finds nothing.
    EXPECT_FALSE(findHookedFor(sibling.pid()));
}

TEST(FindHookedFor, ChildOfTheLayerProcess) {
    test::ChildProcess launcher({"sh", "-c", "sleep 30 & wait"});
    const int child = launcher.waitForChild();
    ASSERT_GT(child, 0);
    // Here the status belongs to the shell, so the lookup from its child must go up one level.
    test::writeStatus(launcher.pid(), "sh");
    auto found = findHookedFor(child);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->pid, launcher.pid());
}

TEST(FindHookedFor, ReadsAFreshListEachCall) {
    test::ChildProcess game({"sleep", "30"});
    // The second call sees a status written after the first, so no list is kept between calls.
    EXPECT_FALSE(findHookedFor(game.pid()));
    test::writeStatus(game.pid(), "sleep");
    EXPECT_TRUE(findHookedFor(game.pid()));
}

}  // namespace
}  // namespace kestrelune::hook
