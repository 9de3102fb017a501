#include "app/state/unreadable_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrelune::ui {

namespace fs = std::filesystem;

namespace {

// Far more copies than anyone keeps; a bound, so a directory full of them
// ends the search instead of running on.
constexpr int kMaxAttempts = 1000;

std::string reason(int errorNumber) {
    return std::strerror(errorNumber);
}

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
    if (result == 0 && ::fsync(out) != 0) result = errno;
    if (::close(out) != 0 && result == 0) result = errno;
    ::close(in);
    if (result != 0) ::unlink(to.c_str());
    return result;
}

}  // namespace

fs::path unreadableCopyName(const fs::path& file, int attempt) {
    std::string name = file.string() + ".unreadable";
    if (attempt > 0) name += "." + std::to_string(attempt);
    return name;
}

std::optional<fs::path> keepUnreadableFile(const fs::path& file, std::string& error) {
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const fs::path copy = unreadableCopyName(file, attempt);
        // A second name for the same bytes: instant, and the rename of the
        // next save then leaves the old file under this name alone.
        if (::link(file.c_str(), copy.c_str()) == 0) return copy;
        int e = errno;
        if (e == EEXIST) continue;
        e = copyBytes(file, copy);
        if (e == 0) return copy;
        if (e == EEXIST) continue;
        error = "cannot keep a copy of " + file.string() + ": " + reason(e);
        return std::nullopt;
    }
    error = "cannot keep a copy of " + file.string() + ": " + reason(EEXIST);
    return std::nullopt;
}

}  // namespace kestrelune::ui
