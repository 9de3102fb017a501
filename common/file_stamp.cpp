/*
 * Builds FileStamps from stat data, folding each time into one nanosecond count, so equal stamps
 * mean equal device, inode, size and both times.
 */
#include "common/file_stamp.h"

#include <ctime>

namespace kestrelune {

namespace {

std::int64_t nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

FileStamp stampOf(const struct stat& st) {
    return {
        true, st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

FileStamp stampOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return stampOf(st);
}

}  // namespace kestrelune
