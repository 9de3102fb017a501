// Dispatch: every way to reach the usage text, and the text itself.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/usage.h"
#include "tests/cli/commands/cli_fixtures.h"

namespace kestrelune::test {
namespace {

// The text has exactly 19 lines and ends in a newline. The checks pin the first line, one command
// row, and the last two lines.
TEST(CliUsage, NineteenLinesWithTheLaunchOptionExample) {
    std::vector<std::string> lines;
    std::istringstream in(cli::usageText());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 19u);
    EXPECT_EQ(cli::usageText().back(), '\n');
    EXPECT_EQ(lines[0], "kestrelune-cli 0.1.1");
    EXPECT_EQ(
        lines[5],
        "  kestrelune-cli layer [install|uninstall] Show or change the per-user layer install");
    EXPECT_EQ(lines[17],
              "Steam launch options:  KESTRELUNE=1 %command%   (or KESTRELUNE=1 "
              "KESTRELUNE_PROFILE=\"Name\" %command%)");
    EXPECT_EQ(lines[18], "Set KESTRELUNE_LOG=1 to print frame rates from the layer.");
}

TEST(CliUsage, ShownWithExitCode1) {
    // Every way in ends the same, with usage on stdout, nothing on stderr and exit 1. This covers
    // no arguments, "help", command words in the wrong case or unknown, bad subcommands, run
    // without a command or with an incomplete profile option, and hook on/off with a non-decimal
    // PID or 0. It also covers fgtest values that are malformed or out of range, such as flow 2 or
    // -m 9.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"help"},
        {"GPUS"},
        {"gpus2"},
        {""},
        {"hook", "bogus"},
        {"hook", "LIST"},
        {"hook", "on"},
        {"hook", "off"},
        {"run"},
        {"run", "--"},
        {"run", "-p", "Fast", "--"},
        {"run", "-p"},
        {"run", "--profile"},
        {"run", "-p", "Fast", "-p"},
        {"run", "-p", "--", "echo", "ran"},
        {"run", "--profile", "--", "echo", "ran"},
        {"run", "-p", "Fast", "-p", "--", "echo", "ran"},
        {"hook", "on", "abc"},
        {"hook", "on", "1e3"},
        {"hook", "off", "0"},
        {"fgtest", "--flow", "abc"},
        {"fgtest", "--flow", "2"},
        {"fgtest", "-m", "4x"},
        {"fgtest", "-m", "9"},
        {"fgtest", "--frames", "12abc"},
        {"fgtest", "--bench", "1e3"},
        {"fgtest", "--size", "320x180x"},
        {"fgtest", "--size"},
        {"layer", "bogus"},
        {"layer", "Install"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args)
            shown += " '" + a + "'";
        const ProcessResult r = runCli(args);
        EXPECT_EQ(r.exitCode, 1) << shown;
        EXPECT_EQ(r.out, cli::usageText()) << shown;
        EXPECT_EQ(r.err, "") << shown;
    }
}

TEST(CliUsage, TheTestBenchShowsItForAnUnknownOption) {
    // An option fgtest does not know also ends in the usage text with exit 1.
    const ProcessResult r = runCli({"fgtest", "--no-such-option"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, cli::usageText());
}

}  // namespace
}  // namespace kestrelune::test
