// What the app last read or wrote of the configuration file, so that a change
// made by someone else while the app is open (a hand edit, another copy of
// the file put in place) is noticed before the app's next save replaces it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrelune::ui {

// The file system's view of a file, links followed: any write, rename over
// or removal changes it.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const std::filesystem::path& path);

class ConfigOnDisk {
public:
    // Takes the file as it is now as the one the app knows. Called before a
    // read, so that a change landing during the read shows up next time.
    void remember(const std::filesystem::path& path);
    // Whether the file is no longer the one remembered: its stamp moved and
    // its bytes differ. A file only touched, or written again with the same
    // text, is no change; its new stamp is remembered.
    bool changedSince(const std::filesystem::path& path);

private:
    FileStamp stamp_;
    std::optional<std::string> bytes_;  // none when missing or unreadable
};

}  // namespace kestrelune::ui
