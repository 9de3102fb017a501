/*
 * Holds a stamp and the bytes of the configuration file as the app last knew it, and compares the
 * file on disk against them. The bytes decide whenever they can be read; the stamp is a shortcut
 * or a fallback.
 */
#include "app/state/config_on_disk.h"

#include <utility>

#include "common/atomic_file.h"
#include "common/config_file.h"

namespace kestrelune::ui {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> bytesOf(const fs::path& path) {
    std::string ignored;
    return readRegularFile(path, config::kMaxConfigBytes, ignored);
}

}  // namespace

void ConfigOnDisk::remember(const fs::path& path) {
    stamp_ = stampOf(path);
    bytes_ = bytesOf(path);
}

void ConfigOnDisk::rememberWritten(const FileStamp& stamp, std::string bytes) {
    stamp_ = stamp;
    bytes_ = std::move(bytes);
}

void ConfigOnDisk::forget() {
    stamp_ = {};
    bytes_.reset();
}

bool ConfigOnDisk::changedSince(const fs::path& path) {
    const FileStamp now = stampOf(path);
    // An unchanged stamp counts as no change, without reading the file.
    if (now == stamp_) return false;
    std::optional<std::string> bytes = bytesOf(path);
    // A file that cannot be read now counts as changed once its stamp moved, and so does one that
    // appeared or vanished.
    if (now.exists == stamp_.exists && bytes && bytes == bytes_) {
        stamp_ = now;
        return false;
    }
    return true;
}

bool ConfigOnDisk::holds(const fs::path& file) const {
    const std::optional<std::string> bytes = bytesOf(file);
    // When either side has bytes, the bytes alone decide. Only when both are missing does the
    // stamp decide, by identity, size and modification time.
    if (bytes || bytes_) return bytes == bytes_;
    const FileStamp now = stampOf(file);
    return now.exists && stamp_.exists && now.device == stamp_.device &&
           now.inode == stamp_.inode && now.size == stamp_.size &&
           now.modifiedNs == stamp_.modifiedNs;
}

}  // namespace kestrelune::ui
