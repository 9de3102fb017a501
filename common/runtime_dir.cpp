#include "common/runtime_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "common/paths.h"

namespace kestrelune::hook {

namespace fs = std::filesystem;

bool isPrivateDirectory(const fs::path& path, unsigned uid) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 077) == 0;
}

namespace {
// chmod through a descriptor opened without following a final symbolic
// link, so a link planted at the path cannot open up someone else's files.
void makePrivate(const fs::path& path, unsigned uid) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == uid) (void)::fchmod(fd, 0700);
    ::close(fd);
}
}  // namespace

fs::path chooseRuntimeDirFrom(const char* envDir, const fs::path& tmpRoot, const fs::path& home,
                              unsigned uid) {
    if (envDir && *envDir) return envDir;

    const fs::path preferred = tmpRoot / ("kestrelune-" + std::to_string(uid));
    (void)::mkdir(preferred.c_str(), 0700);
    if (isPrivateDirectory(preferred, uid)) return preferred;

    // Someone else holds the /tmp name (or left it open to others): the
    // fallback must pass the same test, or commands could be planted for
    // our games and status files faked.
    const fs::path fallback = home / ".cache/kestrelune/run";
    std::error_code ec;
    fs::create_directories(fallback, ec);
    makePrivate(fallback, uid);
    if (isPrivateDirectory(fallback, uid)) return fallback;
    return {};
}

fs::path chooseRuntimeDir() {
    return chooseRuntimeDirFrom(std::getenv("KESTRELUNE_RUNTIME_DIR"), "/tmp", homeDir(),
                                static_cast<unsigned>(::getuid()));
}

fs::path runtimeDir() {
    // Never freed: the layer removes its files from an exit handler, after
    // ordinary static objects may already be gone.
    static const fs::path* dir = new fs::path(chooseRuntimeDir());
    return *dir;
}

}  // namespace kestrelune::hook
