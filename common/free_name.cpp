/*
 * Finds and takes the first unused name in a numbered series without ever replacing an existing
 * file. takeFirstFreeName walks the names that numberedName produces and stops at the first
 * attempt that does not report EEXIST. keepCopyBeside plugs in a hard link with a byte copy as
 * fallback, and moveToFreeName plugs in moveWithoutReplacing. Each way of taking a name answers
 * EEXIST when the name already exists, which is what moves the search on.
 */
#include "common/free_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kestrelune {

namespace fs = std::filesystem;

namespace {

// Loops because write may accept fewer bytes than asked; EINTR retries, and a zero or negative
// result ends with false, leaving errno for the caller.
bool writeAll(int fd, const char* p, std::size_t left) {
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// A byte copy for file systems without hard links. The copy is created
// exclusively, so an existing name is never overwritten. 0 on success,
// EEXIST when the name is taken, else the error number.
int copyBytes(const fs::path& from, const fs::path& to) {
    // O_NOFOLLOW makes a symbolic link at `from` fail the open instead of being copied through.
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return errno;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return EINVAL;
    }
    const int out =
        ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        return e;
    }
    int result = 0;
    char buffer[16384];
    while (result == 0) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) result = errno;
        if (n <= 0) break;
        if (!writeAll(out, buffer, static_cast<std::size_t>(n))) result = errno ? errno : EIO;
    }
    // Synced before close so that success means the bytes reached the disk; the first error
    // recorded wins over later ones.
    if (result == 0 && ::fsync(out) != 0) result = errno;
    if (::close(out) != 0 && result == 0) result = errno;
    ::close(in);
    // The partial copy is removed; O_EXCL guarantees it is this call's own file.
    if (result != 0) ::unlink(to.c_str());
    return result;
}

std::string cannotKeep(const fs::path& file, int errorNumber) {
    return "cannot keep a copy of " + file.string() + ": " + std::strerror(errorNumber);
}

}  // namespace

std::optional<fs::path> takeFirstFreeName(const std::function<fs::path(int)>& nameFor,
                                          const std::function<int(const fs::path&)>& take,
                                          int& errorNumber) {
    // Starts as EEXIST so that running through all kMaxFreeNameAttempts names reports EEXIST.
    errorNumber = EEXIST;
    for (int attempt = 0; attempt < kMaxFreeNameAttempts; ++attempt) {
        fs::path name = nameFor(attempt);
        const int result = take(name);
        if (result == 0) return name;
        if (result != EEXIST) {
            errorNumber = result;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

fs::path numberedName(const fs::path& file, std::string_view suffix, int attempt) {
    std::string name = file.string();
    name += suffix;
    // For file "games.toml" and suffix ".bak", attempt 0 gives "games.toml.bak" and attempt 3
    // gives "games.toml.bak.3".
    if (attempt > 0) name += "." + std::to_string(attempt);
    return name;
}

int moveWithoutReplacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // EINVAL or ENOSYS mean the kernel or file system lacks RENAME_NOREPLACE; any other error,
    // EEXIST included, is returned as it is.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without that flag: a hard link never replaces either.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

std::optional<fs::path> moveToFreeName(const fs::path& file, const fs::path& beside,
                                       std::string_view suffix, std::string& error) {
    int errorNumber = 0;
    std::optional<fs::path> moved = takeFirstFreeName(
        [&](int attempt) { return numberedName(beside, suffix, attempt); },
        [&](const fs::path& name) { return moveWithoutReplacing(file, name); }, errorNumber);
    // The message names `beside`, not the file being moved.
    if (!moved) error = cannotKeep(beside, errorNumber);
    return moved;
}

std::optional<fs::path> keepCopyBeside(const fs::path& file, std::string_view suffix,
                                       std::string& error) {
    int errorNumber = 0;
    std::optional<fs::path> kept =
        takeFirstFreeName([&](int attempt) { return numberedName(file, suffix, attempt); },
                          [&](const fs::path& copy) {
                              // A second name for the same bytes: instant, and the rename of
                              // the next save then leaves the old file under this name alone.
                              if (::link(file.c_str(), copy.c_str()) == 0) return 0;
                              if (errno == EEXIST) return EEXIST;
                              // Any link error other than EEXIST, such as a file system without
                              // hard links, falls back to a byte copy.
                              return copyBytes(file, copy);
                          },
                          errorNumber);
    if (!kept) error = cannotKeep(file, errorNumber);
    return kept;
}

}  // namespace kestrelune
