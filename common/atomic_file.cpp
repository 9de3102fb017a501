#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "common/free_name.h"

namespace kestrelune {

namespace {
std::string reason() {
    return std::strerror(errno);
}

bool writeAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Puts `temp` at `target`; 0 or the error number. With an `outcome`, a file
// at the target is swapped into the temporary name rather than replaced (see
// exchangeIntoPlace); only a file system that cannot exchange gets the plain
// rename.
int moveIntoPlace(const std::string& temp, const std::filesystem::path& target,
                  ReplaceOutcome* outcome) {
    if (!outcome) return ::rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
    outcome->displaced.reset();
    bool swappedOut = false;
    const int e = exchangeIntoPlace(temp, target, swappedOut);
    if (e == EINVAL || e == ENOSYS) return ::rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
    if (e == 0 && swappedOut) outcome->displaced = std::filesystem::path(temp);
    return e;
}

// Creates the temporary file exclusively: the fd, or -1 with errno set.
// `temp` is the name it took, or the one whose creation failed.
int createTemp(const std::filesystem::path& target, const std::string& suffix,
               const ReplaceOptions& options, std::string& temp) {
    const auto create = [&](const std::string& name) {
        return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      static_cast<mode_t>(options.mode));
    };
    if (options.tempName == TempName::Reclaim) {
        temp = target.string() + suffix;
        ::unlink(temp.c_str());
        return create(temp);
    }
    int fd = -1;
    int errorNumber = 0;
    const std::optional<std::filesystem::path> taken =
        takeFirstFreeName([&](int attempt) { return numberedName(target, suffix, attempt); },
                          [&](const std::filesystem::path& name) {
                              temp = name.string();
                              fd = create(temp);
                              return fd >= 0 ? 0 : errno;
                          },
                          errorNumber);
    if (!taken) errno = errorNumber;
    return taken ? fd : -1;
}
}  // namespace

int exchangeIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to,
                      bool& swappedOut) {
    swappedOut = false;
    // Each miss means someone else just added or removed the file at `to`;
    // the few tries are for a writer busy at that very moment.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
            swappedOut = true;
            return 0;
        }
        if (errno != ENOENT) return errno;
        if (const int e = moveWithoutReplacing(from, to); e != EEXIST) return e;
    }
    return EEXIST;
}

bool replaceFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                           const std::string& tempSuffix, std::string& error,
                           const ReplaceOptions& options, ReplaceFailure* failure,
                           ReplaceOutcome* outcome) {
    std::string temp;
    const auto fail = [&](ReplaceFailure::Step step, std::string what) {
        const int errorNumber = errno;
        error = std::move(what) + ": " + std::strerror(errorNumber);
        if (failure) *failure = {step, errorNumber, temp};
        return false;
    };
    const int fd = createTemp(target, tempSuffix, options, temp);
    if (fd < 0) return fail(ReplaceFailure::Step::Create, "cannot create " + temp);
    // The mode the user gave the file survives the rename, except that its
    // owner can always read and write it: a file locked down to 000 would
    // otherwise leave every later reader and save locked out. Without a file
    // to replace (or with something else there) the creation mode stands,
    // the umask applied.
    if (struct stat replaced{}; options.fileMode == FileMode::LikeReplaced &&
                                ::stat(target.c_str(), &replaced) == 0 &&
                                S_ISREG(replaced.st_mode) &&
                                ::fchmod(fd, (replaced.st_mode & 0777) | S_IRUSR | S_IWUSR) != 0) {
        fail(ReplaceFailure::Step::Create, "cannot set the mode of " + temp);
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    bool ok = writeAll(fd, bytes) && (options.sync == FileSync::RenameOnly || ::fsync(fd) == 0);
    if (!ok) fail(ReplaceFailure::Step::Write, "cannot write " + temp);
    if (struct stat written{}; ok && outcome && ::fstat(fd, &written) == 0)
        outcome->written = stampOf(written);
    if (::close(fd) != 0 && ok) ok = fail(ReplaceFailure::Step::Write, "cannot write " + temp);
    if (ok) {
        if (const int e = moveIntoPlace(temp, target, outcome); e != 0) {
            errno = e;
            ok = fail(ReplaceFailure::Step::Rename,
                      "cannot rename " + temp + " to " + target.string());
        }
    }
    // Only ever the file this call created: a failed move leaves it in place.
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes,
                                           std::string& error) {
    // O_NONBLOCK keeps open() from waiting on a FIFO; fstat then refuses it.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path.string() + ": " + reason();
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = path.string() + kNotRegularFile;
        return std::nullopt;
    }
    std::string data;
    char buf[16384];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = "cannot read " + path.string() + ": " + reason();
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        if (data.size() + static_cast<std::size_t>(n) > maxBytes) {
            error = path.string() + " is too large";
            ::close(fd);
            return std::nullopt;
        }
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

}  // namespace kestrelune
