// Telling whether the process under a pid wrote that pid's status file.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include "common/process_identity.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace kestrelune::hook {
namespace {

// This is CLOCK_BOOTTIME in seconds, the reference the start and modification times below are
// checked against.
double bootNow() {
    timespec t{};
    ::clock_gettime(CLOCK_BOOTTIME, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

TEST(CliProcessIdentity, CouldHaveWritten) {
    struct Case {
        double started, written;
        bool could;
    };
    // A write just under a second before the recorded start still counts, as with 9.5 against 10.
    // A write at 8.9, or one long before a start of 3600, does not.
    const Case cases[] = {
        {10.0, 10.0, true}, {10.0, 500.0, true},   {10.0, 9.5, true},  // coarse clocks
        {10.0, 8.9, false}, {3600.0, 12.0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(couldHaveWritten(c.started, c.written), c.could) << c.started << " " << c.written;
}

TEST(CliProcessIdentity, StartTickReadWhateverTheProcessName) {
    struct Case {
        const char* stat;
        std::optional<std::uint64_t> ticks;
    };
    // After the name come the state and fields 4 onward, so 4242 sits at field 22, the start time
    // in clock ticks.
    const std::string fields = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 4242 99 100\n";
    // The name contains blanks and ") ", so only the last closing parenthesis can end it.
    const std::string odd = "77 (a) (b c) d)" + fields;
    const std::string plain = "77 (game)" + fields;
    // A record cut short before field 22, or one with no parenthesised name, yields nothing.
    const Case cases[] = {
        {plain.c_str(), 4242},
        {odd.c_str(), 4242},  // blanks and parentheses in the name
        {"77 (game) S 1 2 3", std::nullopt},
        {"no name at all", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(startTicksOf(c.stat), c.ticks) << c.stat;
}

TEST(CliProcessIdentity, StartTimesOfRealProcesses) {
    const auto self = processStartSinceBoot(static_cast<int>(::getpid()));
    ASSERT_TRUE(self);
    EXPECT_LE(*self, bootNow());

    // A name with ") ", digits and a line feed must not shift the fields.
    test::ReadySignal ready;
    test::ChildProcess odd([&ready] {
        ::prctl(PR_SET_NAME, ") 9 9\n1 2", 0, 0, 0);
        ready.signal();
        ::pause();
    });
    ASSERT_TRUE(ready.wait());
    const auto child = processStartSinceBoot(odd.pid());
    ASSERT_TRUE(child);
    // The child was forked after this process started, so its start time cannot be earlier.
    EXPECT_GE(*child, *self);
    EXPECT_LE(*child, bootNow());

    // A dead pid and pid 0 both give no start time.
    EXPECT_FALSE(processStartSinceBoot(test::deadPid()));
    EXPECT_FALSE(processStartSinceBoot(0));
}

TEST(CliProcessIdentity, ModifiedSinceBootIsOnTheSameClock) {
    test::TempDir dir;
    const double before = bootNow();
    test::writeFile(dir.file("status"), "x");
    const auto written = modifiedSinceBoot(dir.file("status"));
    ASSERT_TRUE(written);
    // Filesystem timestamps are coarse; allow a little either way.
    EXPECT_GE(*written, before - 0.1);
    EXPECT_LE(*written, bootNow() + 0.1);
    // A missing file gives no modification time.
    EXPECT_FALSE(modifiedSinceBoot(dir.file("missing")));
}

}  // namespace
}  // namespace kestrelune::hook
