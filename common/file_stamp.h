// The file system's view of a file, for noticing that someone else changed
// it: any write, rename over or removal moves it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>

namespace kestrelune {

struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const struct stat& st);
// Links followed; a file that is not there (or cannot be looked at) has the
// empty stamp.
FileStamp stampOf(const std::filesystem::path& path);

}  // namespace kestrelune
