// The configuration file "config.toml": where it lies, reading it forgivingly
// into a Config and writing a Config back in one atomic replacement.
#pragma once

#include <filesystem>
#include <string>

#include "common/config.h"

namespace kestrelune::config {

// KESTRELUNE_CONFIG when set and non-empty; else the configuration home
// (XDG_CONFIG_HOME, else HOME/.config) / "kestrelune" / "config.toml".
// Reads the environment on every call and creates nothing.
std::filesystem::path configPath();

// Never throws. A path that is not a regular file (missing included) gives
// the defaults without an error. A file that cannot be read or parsed gives
// the values read so far and the reason in `*error` (when given).
Config loadConfig(const std::filesystem::path& path, std::string* error = nullptr);
inline Config loadConfig(const std::filesystem::path& path, std::string& error) {
    return loadConfig(path, &error);
}

// Writes the file under the path + ".tmp" and renames it into place, so a
// reader sees the old or the new file whole. False with the reason in
// `error` when it could not; the old file is then left as it was.
bool saveConfig(const Config& config, const std::filesystem::path& path, std::string& error);
inline bool saveConfig(const Config& config, const std::filesystem::path& path,
                       std::string* error) {
    std::string ignored;
    return saveConfig(config, path, error ? *error : ignored);
}

// The comment lines that start every written file.
inline constexpr const char* kConfigHeader =
    "# Kestrelune configuration. The app rewrites this file; edits are kept\n"
    "# as long as they are valid. Game profiles inherit unset keys from [defaults].\n"
    "\n";

}  // namespace kestrelune::config
