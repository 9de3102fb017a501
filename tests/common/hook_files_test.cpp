/*
 * Exercises the file protocol between controllers and the layer inside the shared runtime
 * directory: key=value parsing, command files whose sequence number is taken from the previous
 * file, status files that are cut to fit the readers, and the listing that reports live processes
 * and deletes files of dead ones. Because one runtime directory serves the whole test program,
 * each case takes fresh pids, and the listing cases empty the directory first. Most cases check a
 * bound the readers impose: regular files of at most kMaxHookFileBytes, text cut at character
 * boundaries, and a held lock that fails a send instead of blocking it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <utility>

#include "common/hook_files.h"
#include "common/runtime_dir.h"
#include "tests/support/child_process.h"
#include "tests/support/hook_status_files.h"
#include "tests/support/test_env.h"

namespace kestrelune::hook {
namespace {

namespace fs = std::filesystem;
using test::deadPid;
using test::readFile;
using test::sampleHookStatus;
using test::writeFile;

// Every case gets pids of its own: the runtime directory is the program's.
std::int32_t freshPid() {
    // A function-local static, so no two calls in one run of the program return the same number;
    // the numbers only name files here.
    static std::int32_t next = 1000000;
    return next++;
}

// Lines break only at a line feed, so a trailing CR stays in the value; a line without "=" is
// dropped, and a line whose key is empty is kept.
TEST(KeyValues, ParsingRules) {
    const struct {
        const char* text;
        KeyValues expected;
    } cases[] = {
        {"", {}},
        {"no equals\n\n", {}},
        {"a=1\nb=2", {{"a", "1"}, {"b", "2"}}},  // last line without line feed
        {"a=1\na=2\n", {{"a", "2"}}},            // the last one wins
        {"k=v=w\n", {{"k", "v=w"}}},             // split at the first "="
        {" k = v \n", {{" k ", " v "}}},         // nothing trimmed
        {"active=1\r\n", {{"active", "1\r"}}},   //
        {"=x\nK=1\n", {{"", "x"}, {"K", "1"}}},  //
        {"a=\n", {{"a", ""}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseKeyValues(c.text), c.expected) << c.text;
}

TEST(KeyValues, OnlyRegularFilesOfBoundedSizeAreRead) {
    test::TempDir dir;
    writeFile(dir.file("ok"), "a=1\n");
    // The first line is valid, but the file is four bytes over the limit, so the whole file is
    // rejected rather than read in part.
    writeFile(dir.file("big"), "a=1\n" + std::string(kMaxHookFileBytes, 'x'));
    // A fifo, a directory and a missing path all come back empty, and so does an empty path, so a
    // caller never has to check the file type itself.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    fs::create_directory(dir.file("dir"));
    EXPECT_EQ(readKeyValueFile(dir.file("ok")), (KeyValues{{"a", "1"}}));
    for (const char* name : {"big", "fifo", "dir", "missing"})
        EXPECT_TRUE(readKeyValueFile(dir.file(name)).empty()) << name;
    EXPECT_TRUE(readKeyValueFile("").empty());
}

TEST(HookCommand, FirstCommandBytesAndIncreasingSequence) {
    const std::int32_t pid = freshPid();
    // A default command is inactive and has the profile "auto"; setting only active gives the
    // first file exactly, and the number is written back into the caller's object.
    HookCommand command;
    command.active = true;
    ASSERT_TRUE(sendHookCommand(pid, command));
    EXPECT_EQ(command.sequence, 1u);
    EXPECT_EQ(readFile(commandPath(pid)), "active=1\nprofile=auto\nsequence=1\n");

    HookCommand off;
    off.profile = "Fast";
    ASSERT_TRUE(sendHookCommand(pid, off));
    EXPECT_EQ(off.sequence, 2u);
    EXPECT_EQ(readFile(commandPath(pid)), "active=0\nprofile=Fast\nsequence=2\n");

    // A sequence of 0 means "take the next number"; a nonzero one is kept as given (see
    // GivenSequenceIsWrittenUnchanged).
    HookCommand again{true, "auto", 0};
    ASSERT_TRUE(sendHookCommand(pid, again));
    EXPECT_EQ(again.sequence, 3u);

    // The mode is checked after three sends, and every temporary name (the command path plus
    // ".tmp" plus the writer's pid) must have been renamed or removed by then.
    struct stat st {};
    ASSERT_EQ(::stat(commandPath(pid).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const auto& entry : fs::directory_iterator(runtimeDir()))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

// The next number is the old value plus one, read with strtoull rules: " 9x" skips the blank and
// stops at "x", which gives 9 and then 10. A value that would wrap to 0 starts again at 1.
TEST(HookCommand, NextSequenceFromWhateverTheOldFileHolds) {
    const struct {
        const char* old;  // null: no file
        std::uint64_t expected;
    } cases[] = {
        {nullptr, 1},
        {"active=1\nprofile=auto\nsequence=41\n", 42},
        {"active=1\nprofile=auto\n", 1},         // no sequence line
        {"sequence=abc\n", 1},                   // not a number
        {"sequence= 9x\n", 10},                  // strtoull rules
        {"", 1},                                 // no key at all
        {"sequence=18446744073709551615\n", 1},  // would wrap to 0
    };
    for (const auto& c : cases) {
        const std::int32_t pid = freshPid();
        // Each case has its own pid, so the only old file is the one written here, or none.
        if (c.old) writeFile(commandPath(pid), c.old);
        HookCommand command;
        ASSERT_TRUE(sendHookCommand(pid, command));
        EXPECT_EQ(command.sequence, c.expected) << (c.old ? c.old : "(none)");
        EXPECT_EQ(readHookCommand(pid)->sequence, c.expected);
    }
}

// Two controllers hooking and unhooking one game at the same moment: every
// command gets a number of its own, or the layer drops one as already seen.
TEST(HookCommand, SimultaneousSendersNeverShareASequenceNumber) {
    const std::int32_t pid = freshPid();
    constexpr int kSenders = 2;
    constexpr int kSendsEach = 300;
    int start[2];
    // The children block on a read from this pipe. It reports end of file only after every write
    // end is closed, and the parent closes its own only after both forks, so both senders start
    // together.
    ASSERT_EQ(::pipe(start), 0);
    pid_t senders[kSenders];
    for (pid_t& sender : senders) {
        sender = ::fork();
        if (sender == 0) {
            char go = 0;
            ::close(start[1]);
            if (::read(start[0], &go, 1) != 0) ::_exit(2);  // both start together
            for (int i = 0; i < kSendsEach; ++i) {
                HookCommand command{i % 2 == 0, "auto", 0};
                // _exit ends the child without running the test framework's exit handlers, and its
                // status tells the parent whether any send failed.
                if (!sendHookCommand(pid, command)) ::_exit(1);
            }
            ::_exit(0);
        }
    }
    ::close(start[0]);
    ::close(start[1]);
    for (pid_t sender : senders) {
        int status = -1;
        ::waitpid(sender, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const auto last = readHookCommand(pid);
    ASSERT_TRUE(last);
    // Each send writes one more than the number it reads, so two senders reading the same old file
    // would leave the last number below 600.
    EXPECT_EQ(last->sequence, std::uint64_t{kSenders * kSendsEach});
}

// A controller stopped while it held the lock (or any program holding it)
// must not freeze the app's window or the tool: the sender gives up.
TEST(HookCommand, ALockHeldByAnotherProgramFailsTheSendInsteadOfWaitingForever) {
    const std::int32_t pid = freshPid();
    const fs::path lockPath = runtimeDir() / "commands.lock";
    std::optional<test::FileLockHolder> holder;
    // The holder is kept in an optional so it can be released before the sender's result is
    // collected, even if the sender is still waiting.
    holder.emplace(lockPath);
    ASSERT_TRUE(holder->holding());
    // The send runs on another thread so that this thread can put a time limit on it.
    auto sending = std::async(std::launch::async, [pid] {
        HookCommand command{true, "auto", 0};
        std::string error;
        const bool sent = sendHookCommand(pid, command, &error);
        return std::make_pair(sent, error);
    });
    // A bound far above the sender's own, only so that a sender that waits
    // for ever fails here instead of hanging the run.
    const bool returned = sending.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    holder.reset();  // releases the lock, so a sender still waiting ends too
    const auto [sent, error] = sending.get();
    ASSERT_TRUE(returned) << "the sender waited while the lock was held";
    EXPECT_FALSE(sent);
    // The message names the lock path and the one-second limit the sender waited before giving up.
    EXPECT_EQ(error, "another program has held " + lockPath.string() +
                         " for over a second; the command was not sent");
    // A failed send must leave no command file behind.
    EXPECT_FALSE(fs::exists(commandPath(pid)));

    // Once the holder is gone, commands go out again.
    HookCommand command{true, "auto", 0};
    // The lock is released by now, so a send from this process succeeds again.
    EXPECT_TRUE(sendHookCommand(pid, command));
}

TEST(HookCommand, GivenSequenceIsWrittenUnchanged) {
    const std::int32_t pid = freshPid();
    // The old file already holds 7, and the given 7 is neither increased nor rejected as a repeat.
    writeFile(commandPath(pid), "active=1\nprofile=auto\nsequence=7\n");
    HookCommand command{true, "auto", 7};
    ASSERT_TRUE(sendHookCommand(pid, command));
    EXPECT_EQ(command.sequence, 7u);
    EXPECT_EQ(readFile(commandPath(pid)), "active=1\nprofile=auto\nsequence=7\n");
}

// The layer ignores a command file larger than kMaxHookFileBytes, so the
// sender must never write one: "active=1\nprofile=" + name + "\nsequence=N\n"
// is 29 bytes plus the name when N has one digit.
TEST(HookCommand, OnlyCommandsTheReaderTakesAreWritten) {
    // The 29 bytes are "active=1\n" (9), "profile=" (8), "\n" (1), "sequence=" (9), one digit (1)
    // and "\n" (1). A name of this length makes the file exactly kMaxHookFileBytes, and a
    // two-digit number leaves one byte less for the name.
    constexpr std::size_t kNameThatFits = kMaxHookFileBytes - 29;
    const struct {
        const char* old;  // null: no file
        std::uint64_t sequence;
        std::size_t nameBytes;
        bool sent;
    } cases[] = {
        {nullptr, 0, kNameThatFits, true},       // each one sent is exactly at the limit
        {nullptr, 0, kNameThatFits + 1, false},  // one byte over
        {nullptr, 12, kNameThatFits - 1, true},
        {nullptr, 12, kNameThatFits, false},
        // The next number has two digits: only known once the old file is read.
        {"active=1\nprofile=auto\nsequence=9\n", 0, kNameThatFits - 1, true},
        {"active=1\nprofile=auto\nsequence=9\n", 0, kNameThatFits, false},
    };
    // A success must fill the file to exactly the cap and read back intact; a refusal must keep
    // the caller's sequence and leave any old file byte for byte.
    for (const auto& c : cases) {
        const std::int32_t pid = freshPid();
        if (c.old) writeFile(commandPath(pid), c.old);
        const std::string name(c.nameBytes, 'n');
        HookCommand command{true, name, c.sequence};
        std::string error;
        const std::string shown = std::to_string(c.nameBytes) + " " + std::to_string(c.sequence);
        ASSERT_EQ(sendHookCommand(pid, command, &error), c.sent) << shown;
        if (c.sent) {
            EXPECT_EQ(error, "") << shown;
            EXPECT_EQ(fs::file_size(commandPath(pid)), kMaxHookFileBytes) << shown;
            const auto back = readHookCommand(pid);
            ASSERT_TRUE(back) << shown;
            EXPECT_EQ(back->profile, name) << shown;
            EXPECT_EQ(back->sequence, command.sequence) << shown;
            continue;
        }
        EXPECT_EQ(error, "the profile name is too long (" + std::to_string(c.nameBytes) +
                             " bytes): a hook command may be at most 65536 bytes")
            << shown;
        EXPECT_EQ(command.sequence, c.sequence) << shown;  // no number taken
        if (c.old)
            EXPECT_EQ(readFile(commandPath(pid)), c.old) << shown;
        else
            EXPECT_FALSE(fs::exists(commandPath(pid))) << shown;
    }
    // Refused commands leave no temporary files either.
    for (const auto& entry : fs::directory_iterator(runtimeDir()))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

// A command that cannot fit is refused at once, even while another sender
// holds the lock.
TEST(HookCommand, AnOversizedCommandDoesNotWaitForTheLock) {
    const std::int32_t pid = freshPid();
    // The lock is held for the whole test, so returning within 500 ms shows that the size check
    // comes before any wait for the lock.
    test::FileLockHolder holder(runtimeDir() / "commands.lock");
    ASSERT_TRUE(holder.holding());
    HookCommand command{true, std::string(70000, 'n'), 0};
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sendHookCommand(pid, command, &error));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    // The byte count in the message is the name's length, not the size the whole file would have
    // had.
    EXPECT_EQ(error,
              "the profile name is too long (70000 bytes): a hook command may be at most 65536 "
              "bytes");
    EXPECT_FALSE(fs::exists(commandPath(pid)));
}

TEST(HookCommand, LineBreaksInTheProfileBecomeBlanks) {
    const std::int32_t pid = freshPid();
    // Each LF and each CR becomes one blank, so "\r\n" gives two blanks and the injected
    // "active=0" and "sequence=99" cannot become lines of their own.
    HookCommand command{true, "evil\nactive=0\r\nsequence=99", 0};
    ASSERT_TRUE(sendHookCommand(pid, command));
    EXPECT_EQ(command.profile, "evil\nactive=0\r\nsequence=99");  // caller's copy unchanged
    EXPECT_EQ(readFile(commandPath(pid)),
              "active=1\nprofile=evil active=0  sequence=99\nsequence=1\n");
    const auto back = readHookCommand(pid);
    ASSERT_TRUE(back);
    // The values read back are the real ones, active 1 and sequence 1, not the ones carried in the
    // profile.
    EXPECT_TRUE(back->active);
    EXPECT_EQ(back->sequence, 1u);
}

TEST(HookCommand, WriteFailuresReportFalseAndAreSafe) {
    const std::int32_t pid = freshPid();
    // A link planted at this writer's temporary name is replaced, not followed.
    test::TempDir dir;
    writeFile(dir.file("victim"), "precious");
    // The sender runs in this process, so its temporary name ends in this test's pid, which lets
    // the link be planted at exactly that name.
    const std::string temp = commandPath(pid).string() + ".tmp" + std::to_string(::getpid());
    fs::create_symlink(dir.file("victim"), temp);
    HookCommand command{true, "auto", 0};
    ASSERT_TRUE(sendHookCommand(pid, command));
    EXPECT_EQ(readFile(dir.file("victim")), "precious");

    // A runtime directory that does not exist: false with a reason.
    const fs::path runtime = runtimeDir();
    const fs::path away = runtime.string() + ".away";
    // The directory is renamed back before the expectations run, so a failing expectation cannot
    // leave later cases without it.
    fs::rename(runtime, away);
    std::string error;
    HookCommand next{false, "auto", 0};
    const bool sent = sendHookCommand(pid, next, &error);
    fs::rename(away, runtime);
    EXPECT_FALSE(sent);
    EXPECT_FALSE(error.empty());
}

// Only the exact text "1" is active, so "1\r" is not. An empty or missing profile reads as "auto",
// a missing number as 0, and the last repeated key wins. A file with no key=value line reads as no
// command at all.
TEST(HookCommand, ReadingBack) {
    const struct {
        const char* text;
        bool present;
        bool active;
        const char* profile;
        std::uint64_t sequence;
    } cases[] = {
        {"active=1\nprofile=Fast\nsequence=5\n", true, true, "Fast", 5},
        {"active=1\r\nprofile=Fast\r\nsequence=5\r\n", true, false, "Fast\r", 5},
        {"active=yes\n", true, false, "auto", 0},
        {"profile=\n", true, false, "auto", 0},  // missing keys take their defaults
        {"sequence=3\nsequence=4\n", true, false, "auto", 4},
        {"sequence=-1\n", true, false, "auto", UINT64_MAX},  // strtoull accepts a sign
        {"junk\n", false, false, "", 0},
        {"", false, false, "", 0},
    };
    for (const auto& c : cases) {
        const std::int32_t pid = freshPid();
        writeFile(commandPath(pid), c.text);
        const auto command = readHookCommand(pid);
        ASSERT_EQ(command.has_value(), c.present) << c.text;
        if (!command) continue;
        EXPECT_EQ(command->active, c.active) << c.text;
        EXPECT_EQ(command->profile, c.profile) << c.text;
        EXPECT_EQ(command->sequence, c.sequence) << c.text;
    }
    EXPECT_FALSE(readHookCommand(freshPid()));  // no file
    const std::int32_t fifoPid = freshPid();
    // A fifo at the command path would block a plain open and read, yet the reader returns nothing
    // at once.
    ASSERT_EQ(::mkfifo(commandPath(fifoPid).c_str(), 0600), 0);
    EXPECT_FALSE(readHookCommand(fifoPid));  // and no blocking
}

TEST(HookStatus, FormatIsExact) {
    // Numbers are written in the shortest form: 144 has no decimals and 1e-7 becomes "1e-07". The
    // updated line here comes from the given status, unlike writeHookStatus, which stamps the
    // current time.
    EXPECT_EQ(formatHookStatus(sampleHookStatus(), 4242),
              "pid=4242\nprocess=Game.exe\nactive=1\nprofile=Fast\nwidth=1920\nheight=1080\n"
              "fps=59.9401\noutput_fps=144\nnote=first line second third\nupdated=1700000000\n");
    HookStatus idle = sampleHookStatus();
    idle.active = false;
    idle.fps = 0;
    idle.outputFps = 1e-7;
    idle.process = "two\nlines";
    // With active false the profile line is empty even though the sample's profile is "Fast", and
    // the line break in the process name becomes a blank.
    EXPECT_EQ(formatHookStatus(idle, 7),
              "pid=7\nprocess=two lines\nactive=0\nprofile=\nwidth=1920\nheight=1080\n"
              "fps=0\noutput_fps=1e-07\nnote=first line second third\nupdated=1700000000\n");
}

TEST(HookStatus, EveryTextIsCutAtACharacterSoTheFileFitsTheReaders) {
    // 70 KB each, with the cut falling inside a two-byte character.
    std::string longText = "x";
    // The leading "x" puts every é at an odd offset, so the cut at kMaxStatusTextBytes lands after
    // the first of an é's two bytes and drops that é.
    while (longText.size() < 70'000)
        longText += "\xC3\xA9";  // é
    HookStatus status = sampleHookStatus();
    status.process = status.profile = status.note = longText;
    const std::string text = formatHookStatus(status, 4242);
    // Even with three long texts the whole file stays within the readers' cap, so each text limit
    // leaves room for the other lines.
    EXPECT_LE(text.size(), kMaxHookFileBytes);

    const std::int32_t pid = freshPid();
    std::string error;
    ASSERT_TRUE(writeHookStatus(status, pid, error)) << error;
    const auto back = readHookStatus(pid);
    ASSERT_TRUE(back) << "a status file over the readers' cap lists nothing";
    for (const std::string* field : {&back->process, &back->profile, &back->note}) {
        EXPECT_EQ(field->size(), kMaxStatusTextBytes - 1);  // the last é did not fit whole
        EXPECT_EQ(*field, longText.substr(0, field->size()));
    }
}

TEST(HookStatus, WriterAndReaderAgree) {
    const std::int32_t pid = freshPid();
    std::string error;
    // The stamp must fall between this time and the time after reading, which shows the write
    // replaces the sample's fixed stamp.
    const std::int64_t before = std::time(nullptr);
    ASSERT_TRUE(writeHookStatus(sampleHookStatus(), pid, error)) << error;
    const auto back = readHookStatus(pid);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pid, pid);
    EXPECT_EQ(back->process, "Game.exe");
    EXPECT_TRUE(back->active);
    EXPECT_EQ(back->profile, "Fast");
    EXPECT_EQ(back->width, 1920u);
    EXPECT_EQ(back->height, 1080u);
    EXPECT_DOUBLE_EQ(back->fps, 59.9401);
    EXPECT_DOUBLE_EQ(back->outputFps, 144);
    EXPECT_EQ(back->note, "first line second third");
    EXPECT_GE(back->updated, before);  // stamped at the write
    EXPECT_LE(back->updated, std::time(nullptr));
    struct stat st {};
    ASSERT_EQ(::stat(statusPath(pid).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The temporary name is this process's pid, and nothing may be left at it once the write
    // succeeds.
    EXPECT_FALSE(fs::exists(statusPath(pid).string() + ".tmp" + std::to_string(::getpid())));
}

// Numbers are read by their leading part: " 12px" gives 12 and "12.9" gives 12, text that is not a
// number gives 0, and a width beyond 32 bits is 0 rather than wrapped. A negative stamp is kept,
// and only the exact "1" is active.
TEST(HookStatus, ReaderRules) {
    const struct {
        const char* text;
        bool active;
        std::uint32_t width;
        double fps;
        std::int64_t updated;
    } cases[] = {
        {"pid=456\nactive=1\nwidth=640\nfps=30.5\nupdated=-5\n", true, 640, 30.5, -5},
        {"active=yes\n", false, 0, 0, 0},
        {"active=1\r\n", false, 0, 0, 0},
        {"width=4294967297\n", false, 0, 0, 0},  // beyond 32 bits: unknown, not wrapped
        {"width= 12px\nfps=abc\nupdated=12.9\n", false, 12, 0, 12},
    };
    for (const auto& c : cases) {
        const std::int32_t pid = freshPid();
        writeFile(statusPath(pid), c.text);
        const auto status = readHookStatus(pid);
        ASSERT_TRUE(status) << c.text;
        EXPECT_EQ(status->pid, pid) << c.text;  // from the name, never the "pid" line
        EXPECT_EQ(status->active, c.active) << c.text;
        EXPECT_EQ(status->width, c.width) << c.text;
        EXPECT_EQ(status->fps, c.fps) << c.text;
        EXPECT_EQ(status->updated, c.updated) << c.text;
        EXPECT_EQ(status->process, "") << c.text;
    }
    const std::int32_t empty = freshPid();
    // An empty file counts as no status at all, and so does a missing one.
    writeFile(statusPath(empty), "");
    EXPECT_FALSE(readHookStatus(empty));
    EXPECT_FALSE(readHookStatus(freshPid()));
}

// Only decimal digits followed by exactly ".status" count, and the number must lie in
// 1..2147483647; a sign, other letters, another case or any suffix rejects the name.
TEST(HookStatus, FileNamesThatNameAPid) {
    const struct {
        const char* name;
        std::optional<std::int32_t> pid;
    } cases[] = {
        {"123.status", 123},
        {"2147483647.status", 2147483647},
        {"2147483648.status", std::nullopt},
        {"99999999999999999999.status", std::nullopt},
        {"0.status", std::nullopt},
        {".status", std::nullopt},
        {"-5.status", std::nullopt},
        {"12abc.status", std::nullopt},
        {"abc.status", std::nullopt},
        {"123.status.tmp77", std::nullopt},
        {"123.STATUS", std::nullopt},
        {"123.cmd", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(statusFilePid(c.name), c.pid) << c.name;
}

TEST(ListHooks, LiveProcessesListedAndDeadOnesCleanedUp) {
    // Start from an empty directory: earlier cases of this program leave files.
    for (const auto& entry : fs::directory_iterator(runtimeDir()))
        fs::remove(entry.path());

    // Cases: this process has a full status and a command; the parent is alive with an empty
    // status; a dead pid has both files; and there are names that do not parse as a pid.
    const std::int32_t self = ::getpid();
    const std::int32_t parent = ::getppid();
    const std::int32_t dead = deadPid();
    std::string error;
    ASSERT_TRUE(writeHookStatus(sampleHookStatus(), self, error)) << error;
    writeFile(commandPath(self), "active=1\n");
    writeFile(statusPath(parent), "");  // live but empty: no entry, not removed
    writeFile(statusPath(dead), "active=1\n");
    writeFile(commandPath(dead), "active=1\n");
    const fs::path dir = runtimeDir();
    for (const char* name :
         {"0.status", "0.cmd", "abc.status", "12abc.status", "12.cmd", "x.status.tmp1"})
        writeFile((dir / name).string(), "active=1\n");
    writeFile((dir / "12.status").string(), "");

    const auto hooks = listHooks();
    // Only this process is listed: the parent's empty status gives no entry but stays on disk.
    ASSERT_EQ(hooks.size(), 1u);
    EXPECT_EQ(hooks[0].pid, self);
    EXPECT_EQ(hooks[0].process, "Game.exe");

    // Both files of the dead pid are removed, while those of live pids and every name that does
    // not parse are left alone.
    EXPECT_FALSE(fs::exists(statusPath(dead)));
    EXPECT_FALSE(fs::exists(commandPath(dead)));
    EXPECT_TRUE(fs::exists(statusPath(self)));
    EXPECT_TRUE(fs::exists(commandPath(self)));
    EXPECT_TRUE(fs::exists(statusPath(parent)));
    for (const char* name : {"0.status", "0.cmd", "abc.status", "12abc.status", "x.status.tmp1"})
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    // 12 is a kernel thread or nobody: either way "12.status" is ours to judge.
    if (::kill(12, 0) != 0 && errno != EPERM) {
        // Signal 0 only probes, and EPERM means pid 12 exists under another user; any other
        // failure means no process 12, so its status file counted as dead and was removed.
        EXPECT_FALSE(fs::exists(dir / "12.status"));
    }
}

TEST(ListHooks, StatusFifoOfALiveProcessNeitherBlocksNorLists) {
    for (const auto& entry : fs::directory_iterator(runtimeDir()))
        fs::remove(entry.path());
    // A fifo named for this live process must not block the listing and gives no entry.
    ASSERT_EQ(::mkfifo(statusPath(::getpid()).c_str(), 0600), 0);
    EXPECT_TRUE(listHooks().empty());
}

TEST(ListHooks, MissingDirectoryGivesNothing) {
    const fs::path runtime = runtimeDir();
    const fs::path away = runtime.string() + ".gone";
    // The directory is renamed back before the expectation, so later cases still find it.
    fs::rename(runtime, away);
    const auto hooks = listHooks();
    fs::rename(away, runtime);
    EXPECT_TRUE(hooks.empty());
}

}  // namespace
}  // namespace kestrelune::hook
