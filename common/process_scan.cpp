/*
 * Lists the user's programs by walking /proc. Each numeric entry owned by the caller's uid and
 * having a non-empty command line is named by its first ".exe" argument (a Wine program) or else
 * by the file name its exe link points to. The names are then filtered against a fixed skip list,
 * deduplicated by lower-cased name and sorted with Windows programs first. The stat and cmdline
 * parsers used here also serve parentPid and windowsProgramName.
 */
#include "common/process_scan.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>
#include <unordered_set>

#include "common/atomic_file.h"
#include "common/text.h"

namespace kestrelune::hook {

namespace fs = std::filesystem;

namespace {
// Far above any real command line (the kernel's own limit is a few MiB).
constexpr std::size_t kMaxCommandLineBytes = 16 * 1024 * 1024;

const std::unordered_set<std::string>& skipList() {
    // Allocated on first call and never freed, so no destructor runs for the set at exit.
    static const auto* names = new std::unordered_set<std::string>{
        // shells and system services
        "bash", "zsh", "fish", "sh", "sudo", "systemd", "dbus-daemon", "dbus-broker",
        // audio
        "pipewire", "wireplumber", "pipewire-pulse",
        // desktop
        "Xwayland", "kwin_wayland", "gnome-shell", "plasmashell", "xdg-desktop-portal", "gvfsd",
        "at-spi-bus-launcher", "at-spi2-registryd", "ssh-agent", "gpg-agent",
        // Wine services
        "wineserver", "services.exe", "winedevice.exe", "plugplay.exe", "explorer.exe",
        "svchost.exe", "rpcss.exe", "tabtip.exe", "conhost.exe", "start.exe",
        // launchers and containers
        "steam.exe", "steamwebhelper", "reaper", "pressure-vessel-wrap", "srt-bwrap", "pv-adverb"};
    return *names;
}

bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}
}  // namespace

bool ProcessCandidate::operator<(const ProcessCandidate& other) const {
    // When exactly one side is a Windows program, that side sorts first. With equal flags, the
    // lower-cased names decide.
    if (windows != other.windows) return windows;
    // std::string compares bytes as unsigned values, a prefix first.
    return toLower(name) < toLower(other.name);
}

bool isSkippedProgram(std::string_view name) {
    return skipList().count(std::string(name)) > 0;
}

std::string baseName(std::string_view path) {
    // Both separators count, so C:\Games\game.exe gives game.exe and /usr/bin/game gives game. A
    // trailing separator gives an empty name.
    const std::size_t cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::vector<std::string> splitCommandLine(std::string_view bytes) {
    std::vector<std::string> args;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\0');
        // The bytes a, NUL, NUL, b give "a", "" and "b", while a, NUL gives only "a", because the
        // loop stops once the view is empty.
        if (end == std::string_view::npos) {
            args.emplace_back(bytes);
            break;
        }
        args.emplace_back(bytes.substr(0, end));
        bytes.remove_prefix(end + 1);
    }
    return args;
}

std::vector<std::string> readCommandLine(const fs::path& path) {
    std::string error;
    auto bytes = readRegularFile(path, kMaxCommandLineBytes, error);
    // Any failure the reader reports gives an empty list, which the scan skips just as it skips a
    // kernel thread.
    return bytes ? splitCommandLine(*bytes) : std::vector<std::string>{};
}

std::optional<std::string> windowsProgramName(const std::vector<std::string>& args,
                                              BareExe bareExe) {
    // Counts needs four characters, so a bare ".exe" argument matches. DoesNotCount needs five, so
    // "a.exe" is the shortest match. The suffix test is case-blind, but the name returned keeps
    // the argument's own case.
    const std::size_t minLength = bareExe == BareExe::Counts ? 4 : 5;
    for (const std::string& arg : args) {
        const std::string lower = toLower(arg);
        if (lower.size() >= minLength && lower.ends_with(".exe")) return baseName(arg);
    }
    return std::nullopt;
}

std::int32_t parentPidFromStat(std::string_view stat) {
    // The program name in parentheses may itself hold ") " and digits.
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos) return 0;
    const std::string rest(stat.substr(close + 1));
    const char* p = rest.c_str();
    // Skips the blanks before the state, then the state itself; strtol skips the blank that comes
    // before the parent pid.
    while (*p == ' ')
        ++p;
    if (*p == '\0') return 0;
    while (*p && *p != ' ')
        ++p;  // the process state
    char* end = nullptr;
    const long ppid = std::strtol(p, &end, 10);
    // No digits, or a value outside int32, gives 0, the same answer as an unreadable file.
    if (end == p || ppid < std::numeric_limits<std::int32_t>::min() ||
        ppid > std::numeric_limits<std::int32_t>::max())
        return 0;
    return static_cast<std::int32_t>(ppid);
}

std::int32_t parentPid(std::int32_t pid) {
    std::string error;
    // The stat text is read with a 64 KiB bound.
    auto stat = readRegularFile("/proc/" + std::to_string(pid) + "/stat", 64 * 1024, error);
    return stat ? parentPidFromStat(*stat) : 0;
}

std::vector<ProcessCandidate> scanProcesses() {
    std::vector<ProcessCandidate> found;
    const uid_t uid = ::getuid();
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    const auto& skip = skipList();
    std::unordered_set<std::string> seen;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string pidText = entry->d_name;
        // Only numeric entries are processes; names such as "self" are passed over.
        if (!allDigits(pidText)) continue;
        const fs::path dir = fs::path("/proc") / pidText;
        struct stat st {};
        // The owner of the /proc/<pid> directory is taken as the process's owner. A process that
        // has gone fails stat and is skipped.
        if (::stat(dir.c_str(), &st) != 0 || st.st_uid != uid) continue;
        const std::vector<std::string> args = readCommandLine(dir / "cmdline");
        if (args.empty()) continue;  // kernel threads and exiting processes

        ProcessCandidate candidate;
        // allDigits has already checked the name, so strtol reads all of it.
        candidate.pid = static_cast<std::int32_t>(std::strtol(pidText.c_str(), nullptr, 10));
        if (auto name = windowsProgramName(args, BareExe::Counts)) {
            candidate.name = std::move(*name);
            candidate.windows = true;
        } else {
            std::error_code ec;
            const fs::path exe = fs::read_symlink(dir / "exe", ec);
            // A process whose exe link cannot be read, such as one that has just ended, is
            // dropped.
            if (ec) continue;
            candidate.name = exe.filename().string();
        }
        // The skip test uses the name as found and is case-sensitive. The dedupe key is
        // lower-cased, so GAME.EXE and game.exe from two processes give one entry: the one readdir
        // returns first.
        if (skip.count(candidate.name)) continue;
        if (!seen.insert(toLower(candidate.name)).second) continue;
        found.push_back(std::move(candidate));
    }
    ::closedir(proc);
    // Sorted with ProcessCandidate::operator<.
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace kestrelune::hook
