// `hook focused` without an X server: the error comes at once, with no
// countdown that could only end in it.
#include <gtest/gtest.h>

#include "tests/cli/commands/cli_fixtures.h"

namespace kestrelune::test {
namespace {

TEST(CliHookFocusedWithoutX, FailsBeforeTheCountdown) {
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::optional<std::string>> env;
    };
    const Case cases[] = {
        {{"hook", "focused", "0"}, {}},
        {{"hook", "focused"}, {}},  // would count down 10 s first
        {{"hook", "focused", "30"}, {{"DISPLAY", ":kestrelune-none"}}},
        {{"hook", "focused", "-3"}, {{"DISPLAY", ""}}},
    };
    for (const Case& c : cases) {
        const ProcessResult r = runCli(c.args, c.env);
        EXPECT_EQ(r.exitCode, 1) << c.args.size();
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "no focused window: no X server\n");
    }
}

}  // namespace
}  // namespace kestrelune::test
