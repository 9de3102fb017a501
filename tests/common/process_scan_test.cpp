/*
 * Tests for the process scan. Real children are started either with a chosen argv0 or under a
 * copied executable's file name. scanProcesses must list them by the right name, mark Wine-style
 * ones as windows, drop skipped names, keep one entry per name regardless of case, sort, and leave
 * out other users' processes. The helpers windowsProgramName, baseName, splitCommandLine,
 * readCommandLine, parentPidFromStat and parentPid are checked on fixed inputs. Names carry the
 * test's own pid so they cannot clash with other processes.
 */
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/process_scan.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace kestrelune::hook {
namespace {

namespace fs = std::filesystem;

// A child process that runs until the object goes away. `argv0` is what
// /proc/<pid>/cmdline shows first (Wine shows the game's Windows path there).
class Child {
public:
    // The child execs program with argv0 and the single argument "30". It exits 126 when switching
    // user fails and 127 when exec fails.
    Child(const std::string& program, const std::string& argv0, uid_t asUser = 0)
        : process_([&] {
              if (asUser != 0 && ::setuid(asUser) != 0) ::_exit(126);
              ::execl(program.c_str(), argv0.c_str(), "30", static_cast<char*>(nullptr));
              ::_exit(127);
          }) {
        // Wait until the exec shows in /proc, so a scan sees the new name.
        for (int i = 0; i < 500; ++i) {
            // Polls at most 500 times, 10 ms apart (about 5 s), for cmdline to begin with argv0
            // followed by NUL. On timeout it continues, and the test's own checks then fail.
            if (test::readFile("/proc/" + std::to_string(pid()) + "/cmdline")
                    .starts_with(argv0 + '\0'))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    pid_t pid() const { return process_.pid(); }

private:
    test::ChildProcess process_;
};

// A copy of sleep under another file name: a native program of that name.
std::string sleepNamed(const test::TempDir& dir, const std::string& name) {
    const std::string path = dir.file(name);
    // A copy of sleep under a new file name, with owner-only permissions that still allow running
    // it. Native processes are named by their executable file, so this controls the name the scan
    // sees.
    fs::copy_file("/bin/sleep", path);
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

const ProcessCandidate* findPid(const std::vector<ProcessCandidate>& list, pid_t pid) {
    for (const auto& c : list)
        if (c.pid == pid) return &c;
    return nullptr;
}

// The real user id on the "Uid:" line of /proc/<pid>/status; -1 when the
// process is gone.
long realUid(pid_t pid) {
    // The first number after "Uid:" is the real id; strtol skips the tab before it. If the file
    // reads empty or has no such line, the result is -1.
    const std::string status = test::readFile("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find("\nUid:");
    return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + 5, nullptr, 10);
}

std::string unique(const std::string& stem) {
    // Appending the test's pid keeps names apart from other runs and from processes already on the
    // machine.
    return stem + std::to_string(::getpid());
}

TEST(ProcessScan, WineProcessIsNamedByItsExeArgument) {
    // For a Wine-style argv0, the name is the part after the last backslash. A ".exe" suffix in
    // any case, such as ".eXe", marks the process as windows.
    const std::string name = unique("Foo") + ".EXE";
    Child wine("/bin/sleep", "C:\\Games\\" + name);
    const std::string mixed = unique("Mixed") + ".eXe";
    Child mixedCase("/bin/sleep", "/home/u/" + mixed);
    const auto list = scanProcesses();
    const ProcessCandidate* found = findPid(list, wine.pid());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->name, name);
    EXPECT_TRUE(found->windows);
    found = findPid(list, mixedCase.pid());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->name, mixed);
    EXPECT_TRUE(found->windows);
}

TEST(ProcessScan, NativeProcessIsNamedByItsExecutable) {
    test::TempDir dir;
    const std::string name = unique("NativeGame");
    // argv0 is ignored for a native process; the executable's file name gives the name.
    Child native(sleepNamed(dir, name), "whatever-argv0");
    const auto list = scanProcesses();
    const ProcessCandidate* found = findPid(list, native.pid());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->name, name);
    EXPECT_FALSE(found->windows);
}

TEST(ProcessScan, SkipListIsExactAndCaseSensitive) {
    test::TempDir dir;
    // "sh" is skipped but "Sh" is not, so matching is exact. services.exe is skipped both as a
    // Wine argv0 and as a native file name. Other sh processes on the machine must be skipped too,
    // hence the loop over the whole list.
    Child sh(sleepNamed(dir, "sh"), "sh");
    Child upper(sleepNamed(dir, "Sh"), "Sh");
    Child services("/bin/sleep", "C:\\windows\\system32\\services.exe");
    test::TempDir other;
    Child servicesNative(sleepNamed(other, "services.exe"), "x");
    const auto list = scanProcesses();
    EXPECT_EQ(findPid(list, sh.pid()), nullptr);
    EXPECT_EQ(findPid(list, services.pid()), nullptr);
    EXPECT_EQ(findPid(list, servicesNative.pid()), nullptr);
    for (const auto& c : list)
        EXPECT_NE(c.name, "sh");
    // "Sh" is listed unless another process of that name came first.
    const auto sameName = std::count_if(list.begin(), list.end(),
                                        [](const ProcessCandidate& c) { return c.name == "Sh"; });
    EXPECT_EQ(sameName, 1);

    EXPECT_TRUE(isSkippedProgram("explorer.exe"));
    EXPECT_TRUE(isSkippedProgram("Xwayland"));
    EXPECT_FALSE(isSkippedProgram("xwayland"));
    EXPECT_FALSE(isSkippedProgram("Explorer.exe"));
}

TEST(ProcessScan, OneEntryPerNameIgnoringCaseAndSorted) {
    const std::string name = unique("Dup");
    // The two names differ only in letter case, so they must collapse to one entry. Which spelling
    // survives is not checked.
    Child first("/bin/sleep", name + ".exe");
    Child second("/bin/sleep", "Z:\\" + name + ".EXE");
    const auto list = scanProcesses();
    const auto count = std::count_if(list.begin(), list.end(), [&](const ProcessCandidate& c) {
        return c.name == name + ".exe" || c.name == name + ".EXE";
    });
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    // Windows programs come first.
    bool nativeSeen = false;
    // Once a native entry has appeared, no windows entry may follow.
    for (const auto& c : list) {
        if (!c.windows) nativeSeen = true;
        EXPECT_FALSE(nativeSeen && c.windows) << c.name;
    }
}

TEST(ProcessScan, OtherUsersProcessesAreNotListed) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
    const std::string argv0 = unique("Nobody") + ".exe";
    // The child switches to user id 65534 before exec. The asserts below check that the switch and
    // the exec both happened, so a child that failed early cannot pass.
    Child nobody("/bin/sleep", argv0, 65534);
    // A child that never got to run as the other user would pass for free.
    ASSERT_EQ(realUid(nobody.pid()), 65534);
    ASSERT_TRUE(
        test::readFile("/proc/" + std::to_string(nobody.pid()) + "/cmdline").starts_with(argv0));
    const auto list = scanProcesses();
    EXPECT_EQ(findPid(list, nobody.pid()), nullptr);
}

TEST(ProcessCandidate, Ordering) {
    std::vector<ProcessCandidate> list = {
        {3, "beta", false}, {1, "Alpha", false}, {2, "b.exe", true}, {4, "A.exe", true}};
    std::sort(list.begin(), list.end());
    std::vector<std::string> names;
    for (const auto& c : list)
        names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"A.exe", "b.exe", "Alpha", "beta"}));
    // A prefix first, bytes above 127 after ASCII.
    EXPECT_TRUE((ProcessCandidate{0, "ab", false} < ProcessCandidate{0, "abc", false}));
    EXPECT_TRUE((ProcessCandidate{0, "z", false} < ProcessCandidate{0, "\xC3\xA9", false}));
    EXPECT_FALSE((ProcessCandidate{0, "x", false} < ProcessCandidate{0, "X", false}));
}

TEST(ProgramName, ExeArgumentRule) {
    using Args = std::vector<std::string>;
    const struct {
        Args args;
        BareExe rule;
        std::optional<std::string> name;
    } cases[] = {
        {{"C:\\Games\\Foo.EXE", "-x"}, BareExe::Counts, "Foo.EXE"},
        {{"wine", "/opt/g/Game.Exe"}, BareExe::DoesNotCount, "Game.Exe"},
        {{"a.exe", "b.exe"}, BareExe::Counts, "a.exe"},
        {{"mixed/dir\\x.exe"}, BareExe::Counts, "x.exe"},
        {{".exe"}, BareExe::Counts, ".exe"},
        {{".exe", "g.exe"}, BareExe::DoesNotCount, "g.exe"},
        {{"game.exe "}, BareExe::Counts, std::nullopt},
        {{"exe"}, BareExe::Counts, std::nullopt},
        {{}, BareExe::Counts, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(windowsProgramName(c.args, c.rule), c.name)
            << (c.args.empty() ? "(none)" : c.args[0]);
    // The base name is the text after the last '/' or '\'; a trailing separator leaves it empty.
    EXPECT_EQ(baseName("a/b\\c"), "c");
    EXPECT_EQ(baseName("c:\\x/"), "");
    EXPECT_EQ(baseName("plain"), "plain");
}

TEST(ProgramName, CommandLineSplitting) {
    using Args = std::vector<std::string>;
    const struct {
        std::string bytes;
        Args args;
    } cases[] = {
        {std::string("a\0b\0", 4), {"a", "b"}}, {std::string("a\0\0b\0", 5), {"a", "", "b"}},
        {std::string("abc"), {"abc"}},          {std::string("a\0tail", 6), {"a", "tail"}},
        {std::string("\0", 1), {""}},           {std::string(), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitCommandLine(c.bytes), c.args);
    // An unreadable file gives an empty list; the process's own cmdline must give at least one
    // argument.
    EXPECT_TRUE(readCommandLine("/nonexistent/cmdline").empty());
    const auto own = readCommandLine("/proc/self/cmdline");
    ASSERT_FALSE(own.empty());
}

TEST(ParentPid, FieldAfterTheLastParenthesis) {
    const struct {
        const char* stat;
        std::int32_t parent;
    } cases[] = {
        {"123 (bash) S 45 123 123 0", 45},
        {"123 (a) 99 R 7) S 46 1 1", 46},  // a name holding ") " and digits
        {"123 (x) S -1 0", -1},
        {"123 (x) S", 0},
        {"123 (x) S abc", 0},
        {"123 (x)", 0},
        {"no parenthesis 5", 0},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parentPidFromStat(c.stat), c.parent) << c.stat;

    EXPECT_EQ(parentPid(::getpid()), ::getppid());
    // A pid with no readable stat, whether -1 or the largest int32, gives 0.
    EXPECT_EQ(parentPid(-1), 0);
    EXPECT_EQ(parentPid(2147483647), 0);
}

TEST(ParentPid, AwkwardProcessNameStillGivesTheParent) {
    const test::ChildProcess process([] {
        ::prctl(PR_SET_NAME, "x) 1 2 (y) S 9", 0, 0, 0);
        ::pause();
    });
    const pid_t child = process.pid();
    std::string stat;
    for (int i = 0; i < 500 && stat.find("S 9)") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stat = test::readFile("/proc/" + std::to_string(child) + "/stat");
    }
    EXPECT_NE(stat.find("x) 1 2 (y) S 9"), std::string::npos) << stat;
    EXPECT_EQ(parentPid(child), ::getpid());
}

}  // namespace
}  // namespace kestrelune::hook
