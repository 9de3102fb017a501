/*
 * Places and writes KWin's script files: a name in the user's private runtime directory, filled
 * without following a link or blocking on a special file.
 */
#include "app/kwin/script_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/env.h"
#include "common/runtime_dir.h"

namespace kestrelune::ui {

std::optional<std::string> runtimeFilePath(const std::string& fileName) {
    const char* dir = nonEmptyEnv("XDG_RUNTIME_DIR");
    if (!dir || !hook::isPrivateDirectory(dir, static_cast<unsigned>(::getuid())))
        return std::nullopt;
    return std::string(dir) + "/" + fileName;
}

bool writeScriptFile(const std::string& path, const std::string& text) {
    // O_NONBLOCK: a FIFO planted at the name must not block the open.
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return false;
    struct stat st {};
    // Checks the opened file itself, so a FIFO or device at the name is refused; fchmod also gives
    // 0600 to a file that already existed, which open's mode leaves alone.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd, 0600) == 0;
    const char* p = text.data();
    std::size_t left = text.size();
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, since retrying it could loop forever.
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // A failed close also fails the whole write, because the data may not have reached the file.
    return ::close(fd) == 0 && ok;
}

}  // namespace kestrelune::ui
