/*
 * Writes, reads and lists the layer's per-process status files. formatHookStatus builds the text
 * from one-line, length-capped texts and locale-independent rates. writeHookStatus stamps the time
 * and replaces the file atomically, and parseHookStatus reads it back leniently. listHooks finds
 * pids with statusFilePid, removes the files of processes that are gone and reads the rest.
 */
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "common/atomic_file.h"
#include "common/hook_files.h"
#include "common/runtime_dir.h"
#include "common/text.h"

namespace kestrelune::hook {

namespace {
// %g in the C locale: to_chars ignores whatever locale the game has set,
// which would otherwise turn 59.9401 into "59,9401" for every reader.
std::string rate(double value) {
    char text[64];
    // Six significant digits, as %g gives: 59.94005994 becomes "59.9401". 64 characters hold any
    // double in this form.
    auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
    return std::string(text, result.ptr);
}

// Read like strtoul, but a negative size or one beyond 32 bits is unknown (0)
// rather than wrapped into a plausible-looking one.
std::uint32_t statusSize(const std::string& text) {
    std::size_t i = text.find_first_not_of(" \t\n\v\f\r");
    if (i == std::string::npos) return 0;
    // "-5" gives 0, while "-0" and "+7" read as 0 and 7. The sign is skipped by hand because
    // from_chars takes no sign for unsigned types. A value over 32 bits makes from_chars fail,
    // giving 0, and trailing text is ignored: "1920px" reads 1920.
    const bool negative = text[i] == '-';
    if (text[i] == '+' || text[i] == '-') ++i;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data() + i, text.data() + text.size(), value);
    if (error != std::errc() || (negative && value != 0)) return 0;
    return value;
}
// The ten lines without their texts take well under a kilobyte.
static_assert(3 * kMaxStatusTextBytes + 1024 <= kMaxHookFileBytes);

std::string statusText(const std::string& text) {
    // Line breaks become blanks before the cut, so the cut text is always one line.
    return std::string(cutAtUtf8Boundary(oneLine(text), kMaxStatusTextBytes));
}
}  // namespace

std::string formatHookStatus(const HookStatus& status, std::int32_t pid) {
    std::string text;
    text += "pid=" + std::to_string(pid) + "\n";
    text += "process=" + statusText(status.process) + "\n";
    text += std::string("active=") + (status.active ? "1" : "0") + "\n";
    // An idle status always writes an empty profile, whatever the caller passed.
    text += "profile=" + (status.active ? statusText(status.profile) : std::string()) + "\n";
    text += "width=" + std::to_string(status.width) + "\n";
    text += "height=" + std::to_string(status.height) + "\n";
    text += "fps=" + rate(status.fps) + "\n";
    text += "output_fps=" + rate(status.outputFps) + "\n";
    text += "note=" + statusText(status.note) + "\n";
    text += "updated=" + std::to_string(status.updated) + "\n";
    return text;
}

bool writeHookStatus(const HookStatus& status, std::int32_t pid, std::string& error) {
    const std::filesystem::path path = statusPath(pid);
    if (path.empty()) {
        error = "no private runtime directory for status files";
        return false;
    }
    HookStatus stamped = status;
    // The caller's `updated` is always replaced with the current time.
    stamped.updated = static_cast<std::int64_t>(std::time(nullptr));
    return replaceFileAtomically(path, formatHookStatus(stamped, pid),
                                 ".tmp" + std::to_string(::getpid()), error,
                                 {.sync = FileSync::RenameOnly});
}

std::optional<HookStatus> parseHookStatus(std::int32_t pid, const KeyValues& values) {
    if (values.empty()) return std::nullopt;
    HookStatus status;
    status.pid = pid;
    status.process = valueOf(values, "process");
    status.active = valueOf(values, "active") == "1";
    status.profile = valueOf(values, "profile");
    status.width = statusSize(valueOf(values, "width"));
    status.height = statusSize(valueOf(values, "height"));
    // A missing or unreadable rate is 0, because strtod of an empty text returns 0.
    status.fps = std::strtod(valueOf(values, "fps").c_str(), nullptr);
    status.outputFps = std::strtod(valueOf(values, "output_fps").c_str(), nullptr);
    status.note = valueOf(values, "note");
    status.updated = std::strtoll(valueOf(values, "updated").c_str(), nullptr, 10);
    return status;
}

std::optional<HookStatus> readHookStatus(std::int32_t pid) {
    return parseHookStatus(pid, readKeyValueFile(statusPath(pid)));
}

std::optional<std::int32_t> statusFilePid(std::string_view fileName) {
    static constexpr std::string_view kSuffix = ".status";
    // The stem must not be empty, so a file named just ".status" is not ours.
    if (fileName.size() <= kSuffix.size() || !fileName.ends_with(kSuffix)) return std::nullopt;
    const std::string_view stem = fileName.substr(0, fileName.size() - kSuffix.size());
    std::int64_t pid = 0;
    for (char c : stem) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + (c - '0');
        // Checked after every digit, so pid stays below INT32_MAX * 10 + 10 and cannot overflow
        // int64. Leading zeros are accepted ("0042.status" gives 42), but "0.status" is refused
        // below.
        if (pid > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    }
    if (pid < 1) return std::nullopt;
    return static_cast<std::int32_t>(pid);
}

std::vector<HookStatus> listHooks() {
    std::vector<HookStatus> hooks;
    const std::filesystem::path dir = runtimeDir();
    if (dir.empty()) return hooks;
    DIR* listing = ::opendir(dir.c_str());
    if (!listing) return hooks;
    std::vector<std::int32_t> pids;
    // Pids are collected and the directory closed first, so no file is removed while the listing
    // is being read.
    while (const dirent* entry = ::readdir(listing))
        if (auto pid = statusFilePid(entry->d_name)) pids.push_back(*pid);
    ::closedir(listing);

    for (std::int32_t pid : pids) {
        // EPERM: the process exists but belongs to someone else.
        if (::kill(pid, 0) != 0 && errno != EPERM) {
            removeHookFiles(pid);
            continue;
        }
        // An empty or unreadable status file of a live process is skipped but kept.
        if (auto status = readHookStatus(pid)) hooks.push_back(std::move(*status));
    }
    return hooks;
}

}  // namespace kestrelune::hook
