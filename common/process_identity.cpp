/*
 * Decides whether the process now holding a pid is the one that last wrote its status file. It
 * puts the process start and the file's modification on one since-boot clock. startTicksOf parses
 * the stat text, processStartSinceBoot turns its ticks into seconds, and modifiedSinceBoot moves
 * the wall-clock mtime onto the boot clock. couldHaveWritten then compares the two times. parsePid
 * and processExists are separate helpers for a pid given on a command line.
 */
#include "common/process_identity.h"

#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <string>

#include "common/hook_files.h"

namespace kestrelune::hook {

namespace {

// A start at 100.5 s and a write at 99.8 s still count as a match, since 100.5 <= 99.8 + 1.0.
constexpr double kClockSlackSeconds = 1.0;

double seconds(const timespec& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

std::optional<std::uint64_t> startTicksOf(std::string_view statText) {
    const auto close = statText.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    // The state is the third field; the start tick is 19 fields after it.
    std::string_view rest = statText.substr(close + 1);
    // Field 3 begins right after ')'. Each pass skips blanks and then one field, so pass 22 stops
    // on the start tick itself.
    for (int field = 3; field <= 22; ++field) {
        const auto start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(start);
        if (field == 22) {
            std::uint64_t ticks = 0;
            auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), ticks);
            // Rejects text with no leading digits, and a number too large for 64 bits.
            if (error != std::errc{} || end == rest.data()) return std::nullopt;
            return ticks;
        }
        const auto blank = rest.find(' ');
        if (blank == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(blank);
    }
    return std::nullopt;
}

std::optional<double> processStartSinceBoot(int pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    // Whole, not by line: the command name may hold a line feed.
    std::string text(4096, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // At most 4096 bytes are read. A pid with no stat file leaves gcount at 0, an empty text, and
    // so no value.
    text.resize(static_cast<size_t>(in.gcount()));
    const std::optional<std::uint64_t> ticks = startTicksOf(text);
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (!ticks || ticksPerSecond <= 0) return std::nullopt;
    return static_cast<double>(*ticks) / static_cast<double>(ticksPerSecond);
}

std::optional<double> modifiedSinceBoot(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    timespec realNow{}, bootNow{};
    ::clock_gettime(CLOCK_REALTIME, &realNow);
    ::clock_gettime(CLOCK_BOOTTIME, &bootNow);
    // realNow minus bootNow is the wall-clock time of boot. Subtracting it from the mtime gives
    // the write's time on the boot clock.
    return seconds(st.st_mtim) - (seconds(realNow) - seconds(bootNow));
}

bool couldHaveWritten(double startedSinceBoot, double writtenSinceBoot) {
    return startedSinceBoot <= writtenSinceBoot + kClockSlackSeconds;
}

bool statusWrittenByRunningProcess(int pid) {
    const std::optional<double> written = modifiedSinceBoot(hook::statusPath(pid));
    const std::optional<double> started = processStartSinceBoot(pid);
    return written && started && couldHaveWritten(*started, *written);
}

std::optional<int> parsePid(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // Checked after every digit, so a long run of digits stops before the 64-bit value can
        // overflow. "0" and "000" get through the loop and fail the test below.
        if (value > INT32_MAX) return std::nullopt;
    }
    if (value < 1) return std::nullopt;
    return static_cast<int>(value);
}

bool processExists(int pid) {
    // EPERM: it runs, as someone else.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace kestrelune::hook
