#include "app/state/config_on_disk.h"

#include <sys/stat.h>

#include "common/atomic_file.h"
#include "common/config_file.h"

namespace kestrelune::ui {

namespace fs = std::filesystem;

namespace {

std::int64_t nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::optional<std::string> bytesOf(const fs::path& path) {
    std::string ignored;
    return readRegularFile(path, config::kMaxConfigBytes, ignored);
}

}  // namespace

FileStamp stampOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {
        true, st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

void ConfigOnDisk::remember(const fs::path& path) {
    stamp_ = stampOf(path);
    bytes_ = bytesOf(path);
}

bool ConfigOnDisk::changedSince(const fs::path& path) {
    const FileStamp now = stampOf(path);
    if (now == stamp_) return false;
    std::optional<std::string> bytes = bytesOf(path);
    if (now.exists == stamp_.exists && bytes && bytes == bytes_) {
        stamp_ = now;
        return false;
    }
    return true;
}

}  // namespace kestrelune::ui
