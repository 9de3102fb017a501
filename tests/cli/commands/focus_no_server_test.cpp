// `hook focused` without an X server: the countdown, then the lookup's error.
#include <gtest/gtest.h>

#include "tests/cli/commands/cli_fixtures.h"

namespace kestrelune::test {
namespace {

TEST(CliHookFocusedWithoutX, NoXServer) {
    const ProcessResult r = runCli({"hook", "focused", "0"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.err, "no focused window: no X server\n");
}

TEST(CliHookFocusedWithoutX, CountsDownBeforeLooking) {
    const ProcessResult r = runCli({"hook", "focused", "2"}, {{"DISPLAY", ":kestrelune-none"}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "\rclick the game window...  2 \rclick the game window...  1 \n");
    EXPECT_EQ(r.err, "no focused window: no X server\n");
}

TEST(CliHookFocusedWithoutX, ANegativeCountdownLooksAtOnce) {
    const ProcessResult r = runCli({"hook", "focused", "-3"});
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.exitCode, 1);
}

}  // namespace
}  // namespace kestrelune::test
