// The game process as a hook endpoint: command polling, profile
// application, the status file, the program name and the log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <thread>

#include "common/hook_files.h"
#include "common/hook_lookup.h"
#include "layer/hook/hook_endpoint.h"
#include "layer/log.h"
#include "layer/process_name.h"
#include "layer/profile.h"
#include "layer/settings.h"
#include "tests/support/layer_test_util.h"
#include "tests/support/test_env.h"

namespace kestrelune::layer {
namespace {

namespace fs = std::filesystem;
using kestrelune::test::ScopedEnv;

// Writes the command file for this process directly, so a test can give text that sendHookCommand
// would never produce.
void writeCommand(const std::string& text) {
    kestrelune::test::writeFile(hook::commandPath(::getpid()).string(), text);
}

// Holds the settings mutex around pollHookCommand, as every poll in these tests does. By default
// it zeroes nextPollNs so the 250 ms wait between reads cannot suppress this read; passing false
// keeps the wait.
bool poll(bool expireWait = true) {
    LayerSettings& s = settings();
    std::lock_guard lock(s.mutex);
    if (expireWait) s.nextPollNs = 0;
    return pollHookCommand();
}

// The config gives a default multiplier of 3, a "Foo" profile that matches foo.exe with flow 0.5,
// and an "Other" profile with no match that uses fsr1 at render scale 0.5. The program name
// "Foo.EXE" differs from the match only in case, and the tests expect it to pick "Foo".
struct HookEndpoint : ::testing::Test {
    void SetUp() override {
        test::writeConfig(
            "[defaults]\nmultiplier = 3\n"
            "[[game]]\nname = \"Foo\"\nmatch = [\"foo.exe\"]\nflow_scale = 0.5\n"
            "[[game]]\nname = \"Other\"\nscaling = \"fsr1\"\nrender_scale = 0.5\n");
        test::resetLayerSettings("Foo.EXE");
        // Hook files with this pid may remain from an earlier test in the same process.
        hook::removeHookFiles(::getpid());
    }
    void TearDown() override {
        hook::removeHookFiles(::getpid());
        test::removeConfig();
        test::resetLayerSettings("Foo.EXE");
    }
};

// The command written by sendHookCommand carries sequence 1: the rewrite below with sequence=1 is
// not treated as new.
TEST_F(HookEndpoint, CommandsHookAndUnhookByTheirSequenceNumbers) {
    EXPECT_FALSE(poll());  // no command file

    hook::HookCommand hookCommand{true, "auto", 0};
    ASSERT_TRUE(hook::sendHookCommand(::getpid(), hookCommand));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(poll());
    std::string err = testing::internal::GetCapturedStderr();
    // A hook logs three lines in order: the hook itself, the profile summary, then frame
    // generation being ready.
    EXPECT_EQ(err,
              "kestrelune: Foo.EXE: hooked from the app\n"
              "kestrelune: Foo.EXE: profile \"Foo\" (frame gen on, 3x, flow 0.50, scaling off at "
              "100%)\n"
              "kestrelune: frame generation ready (Quorvane Motion)\n");
    auto status = hook::readHookStatus(::getpid());
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->active);
    EXPECT_EQ(status->profile, "Foo");
    EXPECT_EQ(status->process, "Foo.EXE");

    // The same sequence again, even with another profile, is no new command.
    writeCommand("active=1\nprofile=Other\nsequence=1\n");
    EXPECT_FALSE(poll());

    // An active value with a carriage return does not hook: it unhooks.
    writeCommand("active=1\r\nprofile=Other\nsequence=5\n");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(poll());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kestrelune: Foo.EXE: unhooked\n");
    status = hook::readHookStatus(::getpid());
    EXPECT_FALSE(status->active);
    EXPECT_EQ(status->profile, "");
    {
        std::lock_guard lock(settings().mutex);
        EXPECT_EQ(settings().profile.name, "Foo");  // kept while idle
    }

    // After sequence 5, a file without a sequence (0) is new; an unhook
    // while idle changes nothing else.
    writeCommand("active=0\nprofile=\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(poll());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    {
        std::lock_guard lock(settings().mutex);
        EXPECT_EQ(settings().lastSequence, 0u);
    }

    // A later key wins; an empty profile value hooks with the program's match.
    writeCommand("active=0\nactive=1\nprofile=\nsequence=6\n");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(poll());
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("profile \"Foo\""), std::string::npos) << err;
    // A named profile is taken by its name.
    writeCommand("active=1\nprofile=Other\nsequence=7\n");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(poll());
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("profile \"Other\" (frame gen on, 3x, flow 1.00, scaling fsr1 at 50%)"),
              std::string::npos)
        << err;
}

// Polls at a given clock in nanoseconds without resetting the wait, so the 250 ms window is tested
// against exact times.
bool pollAt(std::int64_t nowNs) {
    std::lock_guard lock(settings().mutex);
    return pollHookCommand(nowNs);
}

constexpr const char* kHookedFoo =
    "kestrelune: Foo.EXE: hooked from the app\n"
    "kestrelune: Foo.EXE: profile \"Foo\" (frame gen on, 3x, flow 0.50, scaling off at 100%)\n"
    "kestrelune: frame generation ready (Quorvane Motion)\n";
constexpr const char* kHookedOther =
    "kestrelune: Foo.EXE: hooked from the app\n"
    "kestrelune: Foo.EXE: profile \"Other\" (frame gen on, 3x, flow 1.00, scaling fsr1 at 50%)\n"
    "kestrelune: frame generation ready (Quorvane Motion)\n";
constexpr const char* kUnhooked = "kestrelune: Foo.EXE: unhooked\n";

// Each case resets the settings and hook files, sets the state before the poll (hooked with
// profile "Foo" and a note when active), writes the file if given, and polls once at 1 s.
TEST_F(HookEndpoint, CommandHandlingTable) {
    struct Case {
        const char* name;
        bool active;  // before: hooked with profile "Foo" and a note
        std::uint64_t lastSequence;
        std::optional<std::string> file;  // the command file, none when absent
        bool changed;
        bool activeAfter;
        std::uint64_t sequenceAfter;
        const char* log;
        const char* profileAfter;
    };
    // Rules the table covers: sequence 0 or none is ignored until a command has been taken, and a
    // repeated sequence is always ignored. Only an exact "1" hooks, so "1\r", "yes" and "1 "
    // unhook, yet their sequence is still recorded. The profile "Other " with a trailing blank
    // names no profile and falls back to "Foo".
    const Case cases[] = {
        {"no file", false, 0, std::nullopt, false, false, 0, "", ""},
        {"empty file", false, 0, "", false, false, 0, "", ""},
        {"no line with =", false, 0, "active\n\nhello\n", false, false, 0, "", ""},
        {"sequence 0 before any command", false, 0, "active=1\nprofile=Other\nsequence=0\n", false,
         false, 0, "", ""},
        {"no sequence before any command", false, 0, "active=1\n", false, false, 0, "", ""},
        {"sequence 0 after sequence 5", false, 5, "active=1\nprofile=Other\nsequence=0\n", true,
         true, 0, kHookedOther, "Other"},
        {"same sequence, other profile", true, 3, "active=1\nprofile=Other\nsequence=3\n", false,
         true, 3, "", "Foo"},
        {"hook while hooked", true, 3, "active=1\nprofile=Other\nsequence=4\n", true, true, 4,
         kHookedOther, "Other"},
        {"unhook while idle", false, 3, "active=0\nprofile=Other\nsequence=4\n", false, false, 4,
         "", ""},
        {"unhook while hooked", true, 3, "active=0\nsequence=4\n", true, false, 4, kUnhooked,
         "Foo"},
        {"missing profile", false, 0, "active=1\nsequence=1\n", true, true, 1, kHookedFoo, "Foo"},
        {"empty profile", false, 0, "active=1\nprofile=\nsequence=1\n", true, true, 1, kHookedFoo,
         "Foo"},
        {"carriage returns", false, 0, "active=1\r\nprofile=Other\r\nsequence=1\r\n", false, false,
         1, "", ""},
        {"yes", false, 0, "active=yes\nsequence=1\n", false, false, 1, "", ""},
        {"keys given twice", false, 0,
         "active=0\nprofile=Foo\nsequence=1\nactive=1\nprofile=Other\nsequence=2\n", true, true, 2,
         kHookedOther, "Other"},
        {"trailing blank after 1", false, 0, "active=1 \nsequence=1\n", false, false, 1, "", ""},
        {"trailing blanks after profile and sequence", false, 0,
         "active=1\nprofile=Other \nsequence=1 \n", true, true, 1, kHookedFoo, "Foo"},
    };
    const fs::path statusFile = hook::statusPath(::getpid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::resetLayerSettings("Foo.EXE");
        hook::removeHookFiles(::getpid());
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(settings().mutex);
            LayerSettings& s = settings();
            s.lastSequence = c.lastSequence;
            if (c.active) {
                s.active = true;
                s.profile.name = "Foo";
                s.note = "old note";
            }
            // The generation counter is recorded so the check below can see whether this poll
            // raised it.
            generation = s.generation;
        }
        if (c.file) writeCommand(*c.file);

        testing::internal::CaptureStderr();
        // One second; a fresh settings state reads at once regardless of the clock, as the next
        // test shows.
        const bool changed = pollAt(1'000'000'000);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log);
        EXPECT_EQ(changed, c.changed);

        std::lock_guard lock(settings().mutex);
        const LayerSettings& s = settings();
        EXPECT_EQ(s.active, c.activeAfter);
        EXPECT_EQ(s.lastSequence, c.sequenceAfter);
        EXPECT_EQ(s.profile.name, c.profileAfter);
        // The generation rises by exactly one for a handled change and stays the same otherwise.
        EXPECT_EQ(s.generation, generation + (c.changed ? 1 : 0));
        // A handled change clears the note; anything else leaves it alone.
        EXPECT_EQ(s.note, c.active && !c.changed ? "old note" : "");
        // Only a change is announced in the status file.
        EXPECT_EQ(fs::exists(statusFile), c.changed);
        if (c.changed) {
            const auto status = hook::readHookStatus(::getpid());
            ASSERT_TRUE(status);
            EXPECT_EQ(status->active, c.activeAfter);
            EXPECT_EQ(status->profile, c.activeAfter ? c.profileAfter : "");
        }
    }
}

// With start at 7 s, a read at 7.249999999 s is skipped and one at 7.25 s is taken. The next
// window counts from 7.25 s, so 7.499999999 s is skipped and 7.5 s reads.
TEST_F(HookEndpoint, PollsReadTheFileAtMostEvery250Milliseconds) {
    constexpr std::int64_t start = 7'000'000'000;
    // The first poll of the process reads at once, whatever the clock says.
    EXPECT_FALSE(pollAt(start));  // no file yet
    writeCommand("active=1\nprofile=auto\nsequence=1\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(pollAt(start + 249'999'999));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    {
        std::lock_guard lock(settings().mutex);
        EXPECT_EQ(settings().lastSequence, 0u);  // not read
    }
    testing::internal::CaptureStderr();
    EXPECT_TRUE(pollAt(start + 250'000'000));
    testing::internal::GetCapturedStderr();
    // The next window starts at that read, not at the first one.
    writeCommand("active=0\nsequence=2\n");
    EXPECT_FALSE(pollAt(start + 499'999'999));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(pollAt(start + 500'000'000));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kUnhooked);

    // A fresh process reads its first command without waiting.
    test::resetLayerSettings("Foo.EXE");
    writeCommand("active=1\nprofile=auto\nsequence=9\n");
    testing::internal::CaptureStderr();
    // After a reset the first poll reads even at 1 ns, far below any 250 ms window.
    EXPECT_TRUE(pollAt(1));
    testing::internal::GetCapturedStderr();
}

// A command file older than this process is deleted without being applied, and lastSequence stays
// 0.
TEST_F(HookEndpoint, ACommandLeftBeforeThisProcessStartedIsRemovedNotApplied) {
    const fs::path path = hook::commandPath(::getpid());
    writeCommand("active=1\nprofile=auto\nsequence=7\n");
    // As a game that had this pid and crashed an hour ago would leave it.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
    EXPECT_FALSE(poll());
    EXPECT_FALSE(fs::exists(path));
    {
        std::lock_guard lock(settings().mutex);
        EXPECT_FALSE(settings().active);
        EXPECT_EQ(settings().lastSequence, 0u);
    }
    // A command sent to this process is applied as usual.
    writeCommand("active=1\nprofile=auto\nsequence=7\n");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(poll());
    testing::internal::GetCapturedStderr();
    // A command that was applied leaves its file in place, unlike the old one removed above.
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(HookEndpoint, ACommandSentAfterTheStartSurvivesTheFirstPoll) {
    writeCommand("active=1\nprofile=auto\nsequence=3\n");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(poll());
    testing::internal::GetCapturedStderr();
    std::lock_guard lock(settings().mutex);
    EXPECT_TRUE(settings().active);
}

// The first poll reads and finds nothing; poll(false) then falls within 250 ms of that read and
// skips the file, and only the poll that expires the wait applies it.
TEST_F(HookEndpoint, TheFileIsReadAtMostFourTimesASecond) {
    EXPECT_FALSE(poll());  // the first poll reads at once (and finds nothing)
    writeCommand("active=1\nprofile=auto\nsequence=1\n");
    EXPECT_FALSE(poll(false));  // within 250 ms of the last read
    EXPECT_TRUE(poll());
}

TEST_F(HookEndpoint, RecordingSwitchesFrameGenerationAndScalingOff) {
    // A non-empty KESTRELUNE_RECORD turns frame generation off and scaling off, while the log
    // still shows the profile's 50% render scale. An empty value has no such effect, as the second
    // half shows.
    ScopedEnv record("KESTRELUNE_RECORD", std::string("/tmp/clips"));
    testing::internal::CaptureStderr();
    {
        std::lock_guard lock(settings().mutex);
        applyProfile("Other");
        EXPECT_FALSE(settings().frameGenReady);
        EXPECT_EQ(settings().profile.scaling, config::kScalingOff);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrelune: Foo.EXE: profile \"Other\" (frame gen off, 3x, flow 1.00, scaling off "
              "at 50%)\n");
    ScopedEnv empty("KESTRELUNE_RECORD", std::string(""));
    std::lock_guard lock(settings().mutex);
    applyProfile("Other");
    EXPECT_TRUE(settings().frameGenReady);
}

// A named profile that exists wins. "auto" takes KESTRELUNE_PROFILE when it is set and non-empty,
// and otherwise the program's match, as an empty request does. An unknown name falls back to the
// match too.
TEST_F(HookEndpoint, RequestedProfileFallsBackToTheEnvironmentThenTheMatch) {
    struct Case {
        const char* requested;
        std::optional<std::string> env;
        const char* chosen;
    };
    for (const Case& c : {Case{"Other", std::nullopt, "Other"}, Case{"auto", "Other", "Other"},
                          Case{"", std::nullopt, "Foo"}, Case{"auto", std::string(""), "Foo"},
                          Case{"Missing", std::nullopt, "Foo"}}) {
        ScopedEnv env("KESTRELUNE_PROFILE", c.env);
        testing::internal::CaptureStderr();
        std::lock_guard lock(settings().mutex);
        applyProfile(c.requested);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(settings().profile.name, c.chosen) << c.requested;
    }
}

TEST_F(HookEndpoint, AConfigurationErrorIsOneLogLine) {
    // The missing bracket makes the config unreadable. The error is logged as one line with its
    // parts joined by "; ", and the "Default" profile is applied.
    test::writeConfig("[defaults\nmultiplier = 3\n");
    testing::internal::CaptureStderr();
    {
        std::lock_guard lock(settings().mutex);
        applyProfile("auto");
    }
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string first = err.substr(0, err.find('\n') + 1);
    EXPECT_EQ(first.rfind("kestrelune: config error, using defaults: ", 0), 0u) << err;
    EXPECT_NE(first.find("; "), std::string::npos) << first;
    EXPECT_NE(err.find("profile \"Default\""), std::string::npos) << err;
}

TEST_F(HookEndpoint, TheStatusFileCarriesTheSettingsOnLinesOfTheirOwn) {
    {
        std::lock_guard lock(settings().mutex);
        // Newlines and carriage returns inside the note are written as spaces, so a value cannot
        // start a line of its own.
        settings().note = "first line\nsecond\rline";
        settings().width = 640;
        settings().height = 360;
        settings().active = true;
        settings().profile.name = "Foo";
        // 59.940059 is written as 59.9401 and 119.88 as given: six significant digits at most.
        writeStatusFile(59.940059, 119.88);
        EXPECT_TRUE(settings().statusWritten);
    }
    const std::string text = kestrelune::test::readFile(hook::statusPath(::getpid()).string());
    EXPECT_NE(text.find("note=first line second line\n"), std::string::npos) << text;
    EXPECT_NE(text.find("fps=59.9401\noutput_fps=119.88\n"), std::string::npos) << text;
    EXPECT_NE(text.find("width=640\nheight=360\n"), std::string::npos) << text;
    EXPECT_NE(text.find("profile=Foo\n"), std::string::npos) << text;
    // The temporary file used for the write must not remain once the status file is in place.
    EXPECT_FALSE(
        fs::exists(hook::statusPath(::getpid()).string() + ".tmp" + std::to_string(::getpid())));
}

// The exact text is: a pid line, then the fields in a fixed order, then updated= with a whole
// number of seconds on the clock taken before and after the write.
TEST_F(HookEndpoint, TheStatusFileTextIsExact) {
    struct Case {
        bool active;
        double fps, outputFps;
        const char* lines;  // everything between the "pid" and the "updated" lines
    };
    const Case cases[] = {
        {true, 59.940059, 144,
         "process=Game Name 1\nactive=1\nprofile=Fast\nwidth=1920\nheight=1080\n"
         "fps=59.9401\noutput_fps=144\nnote=first line second third\n"},
        // The profile applied last stays in the settings but is not shown while idle.
        {false, 0, 0,
         "process=Game Name 1\nactive=0\nprofile=\nwidth=1920\nheight=1080\n"
         "fps=0\noutput_fps=0\nnote=first line second third\n"},
    };
    const std::string pid = std::to_string(::getpid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        // The time is read on both sides of the write to bound the updated value.
        const std::int64_t before = std::time(nullptr);
        {
            std::lock_guard lock(settings().mutex);
            LayerSettings& s = settings();
            // The program name's newline and carriage return become spaces too, giving "Game Name
            // 1".
            s.programName = "Game\nName\r1";
            s.active = c.active;
            s.profile.name = "Fast";
            s.width = 1920;
            s.height = 1080;
            s.note = "first line\nsecond\rthird";
            writeStatusFile(c.fps, c.outputFps);
        }
        const std::int64_t after = std::time(nullptr);
        const std::string text = kestrelune::test::readFile(hook::statusPath(::getpid()).string());
        const std::string head = "pid=" + pid + "\n" + c.lines + "updated=";
        ASSERT_EQ(text.substr(0, head.size()), head) << text;
        ASSERT_EQ(text.back(), '\n') << text;
        const std::string updated = text.substr(head.size(), text.size() - head.size() - 1);
        ASSERT_EQ(updated.find_first_not_of("0123456789"), std::string::npos) << text;
        EXPECT_GE(std::stoll(updated), before);
        EXPECT_LE(std::stoll(updated), after);
        // Written under a temporary name and moved into place: nothing is left behind.
        for (const auto& entry : fs::directory_iterator(hook::statusPath(::getpid()).parent_path()))
            EXPECT_EQ(entry.path().filename().string().find(pid + ".status.tmp"),
                      std::string::npos);
    }
}

TEST_F(HookEndpoint, AGameWithAHugeProfileNameIsStillListedAndFound) {
    // 70,000 characters would push the file past kMaxHookFileBytes. The profile is cut to
    // kMaxStatusTextBytes, so the file stays within the limit and findHookedFor can still read it.
    const std::string name(70'000, 'n');
    {
        std::lock_guard lock(settings().mutex);
        settings().active = true;
        settings().profile.name = name;
        writeStatusFile(30, 60);
    }
    EXPECT_LE(fs::file_size(hook::statusPath(::getpid())), hook::kMaxHookFileBytes);
    const auto found = hook::findHookedFor(::getpid());
    ASSERT_TRUE(found) << "the controllers would say the game has no layer";
    EXPECT_TRUE(found->active);
    EXPECT_EQ(found->profile, name.substr(0, hook::kMaxStatusTextBytes));
}

TEST_F(HookEndpoint, AFailedStatusWriteKeepsThePreviousFileAndTheGameGoingOn) {
    const std::string path = hook::statusPath(::getpid()).string();
    {
        std::lock_guard lock(settings().mutex);
        settings().note = "before";
        writeStatusFile(30, 30);
    }
    const std::string previous = kestrelune::test::readFile(path);
    ASSERT_NE(previous.find("note=before\n"), std::string::npos) << previous;
    // Root ignores permission bits: a directory where the temporary file goes
    // makes the write fail as an unwritable directory would.
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    // A directory at the temporary file's path makes the write fail even for root, who ignores
    // permission bits.
    fs::create_directory(temporary);
    {
        std::lock_guard lock(settings().mutex);
        settings().statusWritten = false;
        settings().note = "after";
        // The failed write must not throw, and the earlier file must stay unchanged, as the check
        // after the block confirms.
        EXPECT_NO_THROW(writeStatusFile(60, 60));
        // The exit handler still cleans up whatever was written earlier.
        EXPECT_TRUE(settings().statusWritten);
    }
    EXPECT_EQ(kestrelune::test::readFile(path), previous);
    fs::remove(temporary);
}

TEST(ProcessName, ExeArgumentsExecutableAndFallbacks) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> exe;
        const char* name;
    };
    // A first argument ending in .exe, even a Windows path, gives the name; otherwise a later .exe
    // argument does. A bare ".exe" is not a name, so the executable's base name is used, which is
    // empty for "/opt/game/". Without an executable the first argument's base name is used, and
    // with no arguments either the name is "unknown".
    const Case cases[] = {
        {{"C:\\Games\\Foo.EXE", "-dx11"}, "/usr/bin/wine64-preloader", "Foo.EXE"},
        {{"/usr/bin/wine", "Z:/games/bar.exe"}, "/usr/bin/wine64", "bar.exe"},
        {{".exe", "game"}, "/opt/game/bin/game-bin", "game-bin"},
        {{"./run"}, "/opt/game/", ""},
        {{"/opt/game/launch.sh"}, std::nullopt, "launch.sh"},
        {{}, std::nullopt, "unknown"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(programNameFrom(c.args, c.exe), c.name);
    // The name of this test binary, as the running process sees it.
    EXPECT_EQ(processName(), "layer_unit_tests");
}

TEST(Log, LinesOfManyThreadsStayWhole) {
    kestrelune::test::TempDir dir;
    const std::string path = dir.file("log");
    // Opened with O_APPEND and put in place of stderr, so all threads write to one file and each
    // line can be checked for interleaving.
    int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(file, 0);
    // Keeps the original stderr so it can be restored once the threads are done.
    int saved = ::dup(2);
    ::dup2(file, 2);
    const std::string payload(1500, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i)
                log("thread %d: %s", t, payload.c_str());
        });
    for (auto& thread : threads)
        thread.join();
    ::dup2(saved, 2);
    ::close(saved);
    ::close(file);
    std::istringstream lines(kestrelune::test::readFile(path));
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        ASSERT_EQ(line.rfind("kestrelune: thread ", 0), 0u);
        ASSERT_EQ(line.size(), std::string("kestrelune: thread 0: ").size() + payload.size());
    }
    // Eight threads writing a hundred lines each: 800 lines, every one whole and of the exact
    // expected length.
    EXPECT_EQ(count, 800);
}

TEST(Log, AMultiLineTextIsOneLine) {
    // Each newline becomes "; " and empty lines and carriage returns are dropped, so " --> file"
    // keeps its leading space after the separator; no separator follows the last line.
    EXPECT_EQ(logLine("[error] bad\n --> file\n\n | x\r\n"),
              "kestrelune: [error] bad;  --> file;  | x\n");
    EXPECT_EQ(logLine("plain"), "kestrelune: plain\n");
}

}  // namespace
}  // namespace kestrelune::layer
