#include "cli/process_identity.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "common/hook_files.h"

namespace kestrelune::cli {

namespace {

constexpr double kClockSlackSeconds = 1.0;
// Fields of /proc/PID/stat counted from the one after the command name:
// state is the first, starttime (field 22 of the whole line) the twentieth.
constexpr int kStartTimeField = 20;

double seconds(const timespec& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

std::optional<double> processStartSinceBoot(int pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    // Whole, not by line: the command name may hold a line feed.
    std::string text(4096, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    // The command name may itself hold ") " and digits: read after the last ')'.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    for (int i = 0; i < kStartTimeField; ++i)
        if (!(fields >> field)) return std::nullopt;
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (ticksPerSecond <= 0) return std::nullopt;
    try {
        return static_cast<double>(std::stoull(field)) / static_cast<double>(ticksPerSecond);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<double> modifiedSinceBoot(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    timespec realNow{}, bootNow{};
    ::clock_gettime(CLOCK_REALTIME, &realNow);
    ::clock_gettime(CLOCK_BOOTTIME, &bootNow);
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

}  // namespace kestrelune::cli
