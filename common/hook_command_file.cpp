#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/atomic_file.h"
#include "common/hook_files.h"

namespace kestrelune::hook {

namespace {
// How long a sender waits for another one to finish: a sender holds the lock
// for a few file operations, so a lock held this long belongs to a program
// that stopped (or was stopped) while holding it. The settings app sends from
// its UI thread, so the wait must stay short.
constexpr std::chrono::milliseconds kCommandLockWait{1000};
constexpr std::chrono::milliseconds kCommandLockPoll{1};

// Two controllers sending at once would both read the same old number and
// the layer would drop one command as already handled: choosing the number
// and replacing the file happen under one lock, held on a file beside the
// command files for as long as the object lives. When there is no lock file
// to be had the command still goes out, as it would without anyone else
// sending; a lock that another program holds for too long is an error.
class CommandLock {
public:
    explicit CommandLock(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
        if (fd_ < 0) return;
        const auto deadline = std::chrono::steady_clock::now() + kCommandLockWait;
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) return;
            if (std::chrono::steady_clock::now() >= deadline) {
                timedOut_ = true;
                return;
            }
            std::this_thread::sleep_for(kCommandLockPoll);
        }
    }
    ~CommandLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    CommandLock(const CommandLock&) = delete;
    CommandLock& operator=(const CommandLock&) = delete;

    bool timedOut() const { return timedOut_; }

private:
    int fd_;
    bool timedOut_ = false;
};

// The layer ignores a command file larger than its readers take: such a
// command must not be written at all, or the sender reports a hook that the
// game never sees. Only the profile name can make a command that large.
bool fitsTheReader(const std::string& text, const HookCommand& command, std::string* error) {
    if (text.size() <= kMaxHookFileBytes) return true;
    if (error)
        *error = "the profile name is too long (" + std::to_string(command.profile.size()) +
                 " bytes): a hook command may be at most " + std::to_string(kMaxHookFileBytes) +
                 " bytes";
    return false;
}
}  // namespace

std::string formatHookCommand(const HookCommand& command) {
    return std::string("active=") + (command.active ? "1" : "0") +
           "\nprofile=" + oneLine(command.profile) +
           "\nsequence=" + std::to_string(command.sequence) + "\n";
}

std::optional<HookCommand> parseHookCommand(const KeyValues& values) {
    if (values.empty()) return std::nullopt;
    HookCommand command;
    command.active = valueOf(values, "active") == "1";
    const std::string& profile = valueOf(values, "profile");
    command.profile = profile.empty() ? "auto" : profile;
    command.sequence = std::strtoull(valueOf(values, "sequence").c_str(), nullptr, 10);
    return command;
}

std::optional<HookCommand> readHookCommand(std::int32_t pid) {
    return parseHookCommand(readKeyValueFile(commandPath(pid)));
}

bool sendHookCommand(std::int32_t pid, HookCommand& command, std::string* error) {
    // Too large even with the shortest number: refused before waiting for
    // other senders.
    HookCommand shortest = command;
    if (shortest.sequence == 0) shortest.sequence = 1;
    if (!fitsTheReader(formatHookCommand(shortest), command, error)) return false;
    const std::filesystem::path path = commandPath(pid);
    if (path.empty()) {
        if (error) *error = "no private runtime directory for hook commands";
        return false;
    }
    const std::filesystem::path lockPath = path.parent_path() / "commands.lock";
    const CommandLock lock(lockPath);
    if (lock.timedOut()) {
        if (error)
            *error = "another program has held " + lockPath.string() +
                     " for over a second; the command was not sent";
        return false;
    }
    HookCommand numbered = command;
    if (numbered.sequence == 0) {
        const KeyValues previous = readKeyValueFile(path);
        std::uint64_t next = 1;
        if (!previous.empty())
            next = std::strtoull(valueOf(previous, "sequence").c_str(), nullptr, 10) + 1;
        // After the largest number comes 1: 0 would mean "no command yet".
        numbered.sequence = next == 0 ? 1 : next;
    }
    // A number with more digits can still push a command over the limit.
    const std::string text = formatHookCommand(numbered);
    if (!fitsTheReader(text, command, error)) return false;
    command.sequence = numbered.sequence;
    std::string writeError;
    const bool ok = replaceFileAtomically(path, text, ".tmp" + std::to_string(::getpid()),
                                          writeError, {.sync = FileSync::RenameOnly});
    if (!ok && error) *error = writeError;
    return ok;
}

}  // namespace kestrelune::hook
