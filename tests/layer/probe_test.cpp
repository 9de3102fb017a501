// Behaviour fixed once per process, each case in a fresh process of its own.
#include <gtest/gtest.h>

#include <filesystem>

#include <vulkan/vulkan_core.h>

#include "common/hook_files.h"
#include "tests/support/layer_test_util.h"
#include "tests/support/run_process.h"
#include "tests/support/test_env.h"

namespace kestrelune::layer {
namespace {

using kestrelune::test::runProcess;
using Env = std::map<std::string, std::optional<std::string>>;

// Runs the layer probe in a child process in the given mode; a nullopt value in env leaves that
// variable unset.
kestrelune::test::ProcessResult probe(const std::string& mode, const Env& env = {}) {
    return runProcess({LAYER_PROBE, mode}, env, {}, 60);
}

TEST(Activation, OnlyExactlyOneActivatesAndOnlyAtTheFirstInstance) {
    test::writeConfig("[defaults]\nmultiplier = 4\n");
    struct Case {
        std::optional<std::string> value;
        bool active;
    };
    // Only the exact string "1" activates; a trailing space, "true", "0", empty and unset all stay
    // inactive.
    for (const Case& c : {Case{"1", true}, Case{std::nullopt, false}, Case{"", false},
                          Case{"1 ", false}, Case{"true", false}, Case{"0", false}}) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        auto result = probe("activation", {{"KESTRELUNE", c.value}});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        if (c.active) {
            // Both reported lines show the same state, set once at the first instance.
            EXPECT_EQ(result.out,
                      "active=1 ready=1 profile=Default\nactive=1 ready=1 profile=Default\n");
            // The profile is applied once, at the first instance.
            EXPECT_EQ(result.err,
                      "kestrelune: layer_probe: profile \"Default\" (frame gen on, 4x, flow 1.00, "
                      "scaling off at 100%)\n"
                      "kestrelune: frame generation ready (Quorvane Motion)\n");
        } else {
            // Inactive, the probe writes nothing to stderr at all.
            EXPECT_EQ(result.out, "active=0 ready=0 profile=\nactive=0 ready=0 profile=\n");
            EXPECT_EQ(result.err, "");
        }
    }
    test::removeConfig();
}

TEST(Activation, TheFirstInstanceReadsTheConfigurationOnce) {
    test::writeConfig("[defaults]\nreport_gpu = \"10de:2484\"\nmultiplier = 4\n");
    for (const char* value : {"1", "0"}) {
        SCOPED_TRACE(value);
        auto result = probe("config-reads", {{"KESTRELUNE", value}});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        // Both the GPU report and, when activated, the profile come from it.
        EXPECT_NE(result.err.find("reporting the GPU as"), std::string::npos) << result.err;
        const bool active = std::string(value) == "1";
        // opens=1: the configuration file is opened once whether or not the layer activates.
        EXPECT_EQ(result.out, std::string(active ? "active=1 ready=1 profile=Default\n"
                                                 : "active=0 ready=0 profile=\n") +
                                  "opens=1\n");
    }
    test::removeConfig();
}

TEST(LogSwitch, ReadOnceAndCountingUnlessEmptyOrZero) {
    struct Case {
        std::optional<std::string> value;
        bool enabled;
    };
    // Unset, empty and "0" switch logging off; any other value, even "00", switches it on, and a
    // later read gives the same answer.
    for (const Case& c : {Case{std::nullopt, false}, Case{"", false}, Case{"0", false},
                          Case{"00", true}, Case{"1", true}, Case{"yes", true}}) {
        auto result = probe("log-enabled", {{"KESTRELUNE_LOG", c.value}});
        const std::string expected = c.enabled ? "enabled=1\nlater=1\n" : "enabled=0\nlater=0\n";
        EXPECT_EQ(result.out, expected) << c.value.value_or("(unset)");
    }
}

TEST(DepthRows, AnsweredOnlyWithTrackingOn) {
    // Only "1" turns tracking on; "0" and unset leave the table and the aliases unanswered.
    EXPECT_EQ(probe("depth", {{"KESTRELUNE_DEPTH", "1"}}).out, "tracking=1 table=1\naliases=1\n");
    EXPECT_EQ(probe("depth", {{"KESTRELUNE_DEPTH", "0"}}).out, "tracking=0 table=0\naliases=0\n");
    EXPECT_EQ(probe("depth", {{"KESTRELUNE_DEPTH", std::nullopt}}).out,
              "tracking=0 table=0\naliases=0\n");
}

TEST(SurfaceHooks, BeforeAnyInstanceTheyReachNothing) {
    // Surface calls made before any instance exists answer VK_ERROR_EXTENSION_NOT_PRESENT.
    EXPECT_EQ(probe("surface-first").out,
              "result=" + std::to_string(VK_ERROR_EXTENSION_NOT_PRESENT) + "\n");
}

// Parses the integer after "pid=" in the probe's output; atoi stops at the first non-digit, such
// as the newline.
int pidOf(const std::string& out) {
    return std::atoi(out.substr(out.find("pid=") + 4).c_str());
}

TEST(ExitCleanup, AProcessThatWroteItsStatusRemovesBothFiles) {
    auto result = probe("status-exit");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // files=1 shows both files existed while the child ran, so their absence below comes from its
    // exit.
    EXPECT_NE(result.out.find("files=1"), std::string::npos);
    const int pid = pidOf(result.out);
    EXPECT_FALSE(std::filesystem::exists(hook::statusPath(pid)));
    EXPECT_FALSE(std::filesystem::exists(hook::commandPath(pid)));
}

TEST(ExitCleanup, AProcessThatNeverWroteAStatusLeavesTheDirectoryAlone) {
    auto result = probe("command-exit");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const int pid = pidOf(result.out);
    // Without a status write the command file outlives the process, so the test removes it itself.
    EXPECT_TRUE(std::filesystem::exists(hook::commandPath(pid)));
    hook::removeHookFiles(pid);
}

TEST(ExitCleanup, AForkedChildLeavesItsParentsFilesAlone) {
    auto result = probe("fork-exit");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // after-child=1 shows the parent went on after its forked child exited; the parent's own exit
    // still removes its status file.
    EXPECT_NE(result.out.find("after-child=1"), std::string::npos) << result.out;
    EXPECT_FALSE(std::filesystem::exists(hook::statusPath(pidOf(result.out))));
}

}  // namespace
}  // namespace kestrelune::layer
