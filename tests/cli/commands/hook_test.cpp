// `hook list`, `hook on` and `hook off` through the real program, with
// stand-in game processes and status files in the test's runtime directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "cli/hook_command.h"
#include "cli/usage.h"
#include "common/hook_files.h"
#include "tests/cli/commands/cli_fixtures.h"
#include "tests/support/child_process.h"
#include "tests/support/hook_status_files.h"

namespace kestrelune::test {
namespace {

namespace fs = std::filesystem;

TEST(CliHookList, EmptyRuntimeDirectory) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"hook"}, std::vector<std::string>{"hook", "list"}}) {
        // A bare `hook` must behave exactly like `hook list`.
        const ProcessResult r = runCli(args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, cli::hookListReport({}));
    }
}

TEST(CliHookList, ListsLiveProgramsAndRemovesTheFilesOfDeadOnes) {
    ChildProcess game({"sleep", "30"});
    hook::HookStatus status = sampleHookStatus();
    status.process = "sleep";
    writeStatus(game.pid(), status);
    // This is a dead pid with both a status file and a command file. Listing must delete both
    // while keeping the live game's status file.
    const int dead = deadPid();
    writeStatus(dead, "gone");
    writeFile(hook::commandPath(dead), "active=1\nprofile=auto\nsequence=4\n");

    const ProcessResult r = runCli({"hook"});
    EXPECT_EQ(r.exitCode, 0);
    std::string pid = std::to_string(game.pid());
    // The PID column is padded to seven characters, so pid 4321 becomes "4321   ".
    pid.resize(7, ' ');
    EXPECT_EQ(r.out,
              "  PID     PROGRAM                      SIZE        STATE  DETAILS\n"
              "  " +
                  pid +
                  " sleep                        1920x1080   hooked profile Fast, 60 -> "
                  "144 fps  ! first line second third\n");
    EXPECT_FALSE(fs::exists(hook::statusPath(dead)));
    EXPECT_FALSE(fs::exists(hook::commandPath(dead)));
    EXPECT_TRUE(fs::exists(hook::statusPath(game.pid())));
}

TEST(CliHookList, AHostileStatusFileIsShownEscapedWithUnknownSizes) {
    ChildProcess game({"sleep", "30"});
    const std::string pid = std::to_string(game.pid());
    // The process name carries an ESC byte, the width is negative and the height exceeds 32 bits.
    writeFile(hook::statusPath(game.pid()), "pid=" + pid +
                                                "\nprocess=\x1b]0;pwned\x07game\nactive=0\n"
                                                "width=-1\nheight=4294967297\n");
    const ProcessResult r = runCli({"hook"});
    EXPECT_EQ(r.exitCode, 0);
    // No raw ESC byte may reach the terminal; it must appear as the four characters \x1b.
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    std::string row = "  " + pid;
    // The row is two spaces and the pid padded to ten columns, for example "  4321    ". The
    // invalid sizes print as 0x0, and active=0 prints as idle.
    row.resize(10, ' ');
    row += "\\x1b]0;pwned\\x07game            0x0      idle   \n";
    EXPECT_TRUE(r.out.ends_with(row)) << r.out;

    // `hook on` escapes the name in the same way.
    const ProcessResult on = runCli({"hook", "on", pid});
    EXPECT_EQ(on.out, "hooking \\x1b]0;pwned\\x07game (pid " + pid + ")\n");
}

TEST(CliHookOnOff, HooksTheLaunchersChildWithIncreasingSequence) {
    // sh starts sleep as its child and waits, so the launcher's pid differs from the pid that owns
    // the status file.
    ChildProcess launcher({"sh", "-c", "sleep 30 & wait"});
    const int child = launcher.waitForChild();
    ASSERT_GT(child, 0);
    writeStatus(child, "sleep");
    const std::string launcherPid = std::to_string(launcher.pid());
    const std::string expectedOut = "hooking sleep (pid " + std::to_string(child) + ")\n";

    // `hook on` given the launcher's pid must resolve to the child that has the status file. Only
    // the child receives a command file.
    ProcessResult r = runCli({"hook", "on", launcherPid});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, expectedOut);
    EXPECT_EQ(readFile(hook::commandPath(child)), "active=1\nprofile=auto\nsequence=1\n");
    EXPECT_FALSE(fs::exists(hook::commandPath(launcher.pid())));

    // The optional profile name follows the pid, and extra arguments are ignored. Each command
    // raises the sequence by one: 1, then 2.
    r = runCli({"hook", "on", launcherPid, "My Game", "ignored"});
    EXPECT_EQ(r.out, expectedOut);
    EXPECT_EQ(readFile(hook::commandPath(child)), "active=1\nprofile=My Game\nsequence=2\n");

    r = runCli({"hook", "off", std::to_string(child), "Quiet"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "unhooking sleep (pid " + std::to_string(child) + ")\n");
    EXPECT_EQ(readFile(hook::commandPath(child)), "active=0\nprofile=Quiet\nsequence=3\n");

    // `hook off` without a name sets the profile back to auto. After four commands the sequence is
    // 4.
    r = runCli({"hook", "off", launcherPid});
    EXPECT_EQ(readFile(hook::commandPath(child)), "active=0\nprofile=auto\nsequence=4\n");
}

TEST(CliHookOnOff, PidsWithoutALayerProcess) {
    ChildProcess game({"sleep", "30"});
    writeStatus(game.pid(), "sleep");
    ChildProcess other({"sleep", "30"});
    const int dead = deadPid();
    const std::string noLayer = " has no Kestrelune layer loaded\n";
    struct Case {
        std::string pid;
        std::string err;
    };
    // The cases are pid 1 and a live process, both existing but without a status file, a dead pid,
    // and 2147483647, which parses but names no process.
    const Case cases[] = {
        {"1", "process 1" + noLayer},
        {std::to_string(other.pid()), "process " + std::to_string(other.pid()) + noLayer},
        {std::to_string(dead), "no process " + std::to_string(dead) + "\n"},
        {"2147483647", "no process 2147483647\n"},
    };
    // Both subcommands must give the same errors and write nothing, so the game's command file
    // never appears.
    for (const char* sub : {"on", "off"}) {
        for (const Case& c : cases) {
            const ProcessResult r = runCli({"hook", sub, c.pid});
            EXPECT_EQ(r.exitCode, 1) << sub << " '" << c.pid << "'";
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, c.err);
        }
    }
    EXPECT_FALSE(fs::exists(hook::commandPath(game.pid())));
}

TEST(CliHookOnOff, APidThatIsNotAPlainPositiveNumberIsAUsageError) {
    // "1e3" once read as pid 1 and "abc" as pid 0.
    ChildProcess game({"sleep", "30"});
    writeStatus(game.pid(), "sleep");
    const std::string pid = std::to_string(game.pid());
    for (const char* sub : {"on", "off"}) {
        // Each text breaks the strict pid syntax: zero, a sign, blanks, an exponent, hex, trailing
        // text, or 2147483648, one past the int range.
        for (const std::string& text :
             {std::string("0"), std::string("abc"), std::string(""), std::string("-5"),
              std::string("1e3"), std::string("+") + pid, std::string(" ") + pid, pid + " ",
              pid + "x", std::string("0x10"), std::string("2147483648")}) {
            const ProcessResult r = runCli({"hook", sub, text});
            EXPECT_EQ(r.exitCode, 1) << sub << " '" << text << "'";
            // A malformed pid prints the usage text on stdout and leaves stderr empty, unlike the
            // errors for valid pids.
            EXPECT_EQ(r.out, cli::usageText()) << sub << " '" << text << "'";
            EXPECT_EQ(r.err, "");
        }
    }
    EXPECT_FALSE(fs::exists(hook::commandPath(game.pid())));
}

TEST(CliHookOnOff, AnUnwritableCommandFileIsReported) {
    ChildProcess game({"sleep", "30"});
    writeStatus(game.pid(), "sleep");
    // A directory standing at the command file's path makes the write fail, and the error must
    // name that path.
    fs::create_directories(hook::commandPath(game.pid()));
    const ProcessResult r = runCli({"hook", "on", std::to_string(game.pid())});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("could not write the command: ")) << r.err;
    EXPECT_NE(r.err.find(hook::commandPath(game.pid()).string()), std::string::npos) << r.err;
}

TEST(CliHookOnOff, AProfileNameTooLongForTheLayerIsRefusedUnsent) {
    ChildProcess game({"sleep", "30"});
    writeStatus(game.pid(), "sleep");
    // 70000 bytes exceeds the 65536-byte limit on a whole command. The limit is checked before
    // anything is written, for both subcommands.
    const std::string name(70000, 'n');
    for (const char* sub : {"on", "off"}) {
        const ProcessResult r = runCli({"hook", sub, std::to_string(game.pid()), name});
        EXPECT_EQ(r.exitCode, 1) << sub;
        EXPECT_EQ(r.out, "") << sub;
        EXPECT_EQ(r.err,
                  "could not write the command: the profile name is too long (70000 bytes): a "
                  "hook command may be at most 65536 bytes\n")
            << sub;
        EXPECT_FALSE(fs::exists(hook::commandPath(game.pid()))) << sub;
    }
}

TEST(CliHookOnOff, ACommandLockHeldByAnotherProgramEndsTheCommandWithAnError) {
    ChildProcess game({"sleep", "30"});
    writeStatus(game.pid(), "sleep");
    // The lock file sits in the same directory as the command file. While another process holds
    // it, the program gives up after about a second without writing.
    const fs::path lockPath = hook::commandPath(game.pid()).parent_path() / "commands.lock";
    FileLockHolder holder(lockPath);
    ASSERT_TRUE(holder.holding());
    const ProcessResult r = runCli({"hook", "on", std::to_string(game.pid())});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "could not write the command: another program has held " + lockPath.string() +
                         " for over a second; the command was not sent\n");
    EXPECT_FALSE(fs::exists(hook::commandPath(game.pid())));
}

TEST(CliHookOnOff, AStatusFileOlderThanTheProcessUnderItsPidIsNotItsOwn) {
    // The process that wrote the status file has gone and its pid now belongs
    // to a program that started later: no command may reach that program.
    ChildProcess newcomer({"sleep", "30"});
    writeStatus(newcomer.pid(), "old game", true, "Default");
    const std::string status = hook::statusPath(newcomer.pid()).string();
    // Setting both times to 1000000000 seconds after the epoch puts the file's modification well
    // before the newcomer started. The status file therefore cannot be that process's own.
    const timespec longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, status.c_str(), longAgo, 0), 0);

    const ProcessResult r = runCli({"hook", "on", std::to_string(newcomer.pid())});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "process " + std::to_string(newcomer.pid()) + " has no Kestrelune layer loaded\n");
    EXPECT_FALSE(fs::exists(hook::commandPath(newcomer.pid())));
}

}  // namespace
}  // namespace kestrelune::test
