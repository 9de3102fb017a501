// The command line's choice of mode, and the modes that need neither bus
// nor X server, run as the program itself.
#include "app/modes/app_mode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/run_process.h"
#include "tests/support/test_env.h"

namespace kestrelune::ui {
namespace {

using test::runProcess;
using test::TempDir;

// First-argument choices: "cli" must match exactly (so "CLI" opens the window) and wins over a
// later "--probe". "--probe" ignores what follows it, and "--fullscreen" needs both a pid and a
// state, or else the window opens.
TEST(AppMode, ChosenFromTheCommandLine) {
    const struct {
        std::vector<const char*> args;
        AppMode mode;
    } cases[] = {
        {{"kestrelune"}, AppMode::Window},
        {{"kestrelune", "cli"}, AppMode::Cli},
        {{"kestrelune", "cli", "--probe"}, AppMode::Cli},
        {{"kestrelune", "--probe"}, AppMode::Probe},
        {{"kestrelune", "--probe", "extra", "args"}, AppMode::Probe},
        {{"kestrelune", "--fullscreen", "12", "on"}, AppMode::Fullscreen},
        {{"kestrelune", "--fullscreen", "12"}, AppMode::Window},
        {{"kestrelune", "--unknown"}, AppMode::Window},
        {{"kestrelune", "CLI"}, AppMode::Window},
    };
    for (const auto& c : cases) {
        // The failure message gives the argument count and the second argument, or "-" when there
        // is none.
        EXPECT_EQ(chooseMode(static_cast<int>(c.args.size()), c.args.data()), c.mode)
            << c.args.size() << " arguments, second " << (c.args.size() > 1 ? c.args[1] : "-");
    }
}

// Only digits are accepted, with no sign, spaces or trailing text. 2147483647, the largest
// std::int32_t, passes and 2147483648 is refused, as are 0 and a null pointer.
TEST(AppMode, PidTextIsAPositiveDecimalOrNothing) {
    const struct {
        const char* text;
        std::optional<std::int32_t> pid;
    } cases[] = {
        {"4242", 4242},
        {"1", 1},
        {"2147483647", 2147483647},
        {"0", std::nullopt},
        {"-5", std::nullopt},
        {"junk", std::nullopt},
        {"12abc", std::nullopt},
        {"", std::nullopt},
        {" 12", std::nullopt},
        {"+12", std::nullopt},
        {"2147483648", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsePid(c.text), c.pid) << (c.text ? c.text : "(null)");
}

// A copy of the program in a directory of the test's own, so that what lies
// beside it is up to the test.
class AppCopy : public ::testing::Test {
protected:
    // Copies the built program into the test's directory, so the kestrelune-cli found beside it is
    // the one the test writes.
    void SetUp() override {
        app = dir.file("kestrelune");
        std::filesystem::copy_file(KESTRELUNE_APP, app);
    }
    TempDir dir;
    std::string app;
};

// The fake tool prints its own path, each argument on its own line and the value of
// DISABLE_KESTRELUNE or "unset". The expected output shows the tool beside the copy, "two words"
// passed as one argument and the variable unset in the tool.
TEST_F(AppCopy, CliRunsTheToolBesideItWithItsArguments) {
    const std::string tool = dir.file("kestrelune-cli");
    test::writeFile(tool,
                    "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" "
                    "\"DISABLE_KESTRELUNE=${DISABLE_KESTRELUNE-unset}\"\n");
    ::chmod(tool.c_str(), 0755);
    const auto r =
        runProcess({app, "cli", "hook", "on", "two words"}, {{"DISABLE_KESTRELUNE", {}}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, tool + "\nhook\non\ntwo words\nDISABLE_KESTRELUNE=unset\n");

    // With nothing after "cli" the tool gets no arguments, so only its path and the variable line
    // appear.
    const auto alone = runProcess({app, "cli"});
    EXPECT_EQ(alone.out, tool + "\nDISABLE_KESTRELUNE=unset\n");
}

// Exit status 127 and, on stderr, the tool's path followed by the system's message.
TEST_F(AppCopy, CliWithoutTheToolSaysWhyAndExits127) {
    const auto r = runProcess({app, "cli", "gpus"});
    EXPECT_EQ(r.exitCode, 127);
    EXPECT_EQ(r.err, dir.file("kestrelune-cli") + ": No such file or directory\n");
    EXPECT_EQ(r.out, "");
}

// DISPLAY is given with no value, so each of these window-mode runs, including "--fullscreen" with
// no state, stops at opening the display with status 1.
TEST(AppModes, OtherArgumentsOpenTheWindow) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{KESTRELUNE_APP},
          std::vector<std::string>{KESTRELUNE_APP, "--fullscreen", "12"},
          std::vector<std::string>{KESTRELUNE_APP, "--other"}}) {
        const auto r = runProcess(args, {{"DISPLAY", {}}});
        EXPECT_EQ(r.exitCode, 1) << args.size();
        EXPECT_EQ(r.err, "kestrelune: can't open the display\n");
    }
}

// The bus address names a socket that does not exist; the extra argument is ignored and a single
// line on stdout reports the failure.
TEST(AppModes, ProbeWithoutXOrBusPrintsOneLineAndFails) {
    const auto r =
        runProcess({KESTRELUNE_APP, "--probe", "ignored"},
                   {{"DISPLAY", {}}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "no focused window: no X server\n");
}

// The test's own pid exists, so "on" and "off" get as far as the display. A dead pid fails on the
// process check, and a bad word or pid text, including "ON", empty, "0" and "1e3", gets the usage
// text. Nothing ever goes to stdout.
TEST(AppModes, FullscreenThatCannotBeDoneSaysWhyAndFails) {
    const std::string self = std::to_string(::getpid());
    const std::string dead = std::to_string(test::deadPid());
    const std::string usage = std::string(kFullscreenUsage) + "\n";
    const struct {
        std::string pid;
        const char* state;
        std::string err;
    } cases[] = {
        {self, "on", "kestrelune: can't open the display\n"},
        {self, "off", "kestrelune: can't open the display\n"},
        {dead, "on", "kestrelune: no process " + dead + "\n"},
        {self, "maybe", usage},
        {self, "ON", usage},  // the words are exact
        {self, "", usage},
        {"0", "on", usage},
        {"junk", "off", usage},
        {"1e3", "on", usage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pid + " " + c.state);
        const auto r =
            runProcess({KESTRELUNE_APP, "--fullscreen", c.pid, c.state},
                       {{"DISPLAY", {}}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(AppMode, FullscreenWordsAndOutcomes) {
    // Only the exact lower-case words are recognised; case, trailing spaces, "1", "true" and null
    // all give nullopt.
    EXPECT_EQ(parseFullscreenWord("on"), true);
    EXPECT_EQ(parseFullscreenWord("off"), false);
    for (const char* word : {"ON", "Off", "on ", "", "1", "true"})
        EXPECT_EQ(parseFullscreenWord(word), std::nullopt) << word;
    EXPECT_EQ(parseFullscreenWord(nullptr), std::nullopt);

    using Way = FullscreenSwitch::Way;
    const struct {
        FullscreenSwitch done;
        std::optional<std::string> error;
    } cases[] = {
        {{Way::Kwin, 0}, std::nullopt},  // KWin alone knows the windows
        {{Way::X11, 2}, std::nullopt},
        {{Way::X11, 0}, "process 77 has no window"},
        {{Way::Nothing, 0}, "can't open the display"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fullscreenError(77, c.done), c.error) << static_cast<int>(c.done.way);
}

}  // namespace
}  // namespace kestrelune::ui
