// What the app last read or wrote of the configuration file, so that a change
// made by someone else while the app is open (a hand edit, another copy of
// the file put in place) is noticed before the app's next save replaces it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/file_stamp.h"

namespace kestrelune::ui {

class ConfigOnDisk {
public:
    // Takes the file as it is now as the one the app knows. Called before a
    // read, so that a change landing during the read shows up next time.
    void remember(const std::filesystem::path& path);
    // Takes what the app itself wrote as the one it knows: the bytes it
    // wrote and the stamp of its file before it was put in place, never a
    // fresh look, which could find a hand edit that landed just after.
    void rememberWritten(const FileStamp& stamp, std::string bytes);
    // Knows of no file: whatever a save later finds in the file's place is
    // someone else's.
    void forget();
    // Whether the file is no longer the one remembered: its stamp moved and
    // its bytes differ. A file only touched, or written again with the same
    // text, is no change; its new stamp is remembered.
    bool changedSince(const std::filesystem::path& path);
    // Whether `file`, a file a save moved aside, is the one remembered: the
    // same bytes, or, when neither can be read, the same file unchanged but
    // for the change time the move gave it.
    bool holds(const std::filesystem::path& file) const;

private:
    FileStamp stamp_;
    std::optional<std::string> bytes_;  // none when missing or unreadable
};

}  // namespace kestrelune::ui
