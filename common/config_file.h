// The configuration file "config.toml": where it lies, reading it forgivingly
// into a Config and writing a Config back in one atomic replacement.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "common/config.h"
#include "common/file_stamp.h"

namespace kestrelune::config {

// KESTRELUNE_CONFIG when set and non-empty; else the configuration home
// (XDG_CONFIG_HOME, else HOME/.config) / "kestrelune" / "config.toml".
// Reads the environment on every call and creates nothing.
std::filesystem::path configPath();

// Far above any real configuration (a few KiB even with hundreds of games);
// the layer parses the file in every game process at instance creation, so a
// misplaced huge file must not cost a game seconds. A larger file is refused.
inline constexpr std::size_t kMaxConfigBytes = 256 * 1024;

// The file a save replaces: `path` with the symbolic links of its last
// component followed (a relative link from the link's folder), so that a
// configuration kept as a link into a folder of dotfiles stays a link and
// the file it points to takes the change. `path` itself when it is no link,
// else the end of the links by its plain path (no "..").
// None, with the reason in `error`, for a link that cannot be read or a
// chain of links that does not end.
std::optional<std::filesystem::path> configFileTarget(const std::filesystem::path& path,
                                                      std::string& error);

// Never throws. A missing file (or a link to none) gives the defaults without
// an error. A file that cannot be looked at, read or parsed, or something
// else in its place (a directory, a FIFO, a circle of links), gives the
// values read so far and the reason in `*error` (when given).
Config loadConfig(const std::filesystem::path& path, std::string* error = nullptr);
inline Config loadConfig(const std::filesystem::path& path, std::string& error) {
    return loadConfig(path, &error);
}

// What a save put in place, for a caller that follows the file on disk.
struct SavedConfig {
    std::filesystem::path target;  // the file written: configFileTarget(path)
    std::string text;              // its bytes
    FileStamp stamp;               // its stamp before it was renamed into place
    // The file that stood at the target, moved aside instead of replaced
    // (see ReplaceOutcome): the caller keeps or removes it.
    std::optional<std::filesystem::path> displaced;
};

// Writes the file under a temporary name of this writer's own (the target +
// ".tmp" + its pid, else the first free of ".tmp<pid>.1", ".tmp<pid>.2", …)
// and renames it into place, so a reader sees the old or the new file whole
// and two writers saving at once never touch each other's file. The target is
// configFileTarget(path): a configuration kept as a link stays a link. Only
// a regular file is replaced. With `saved`, the new file is exchanged with
// the old one, which is left for the caller, and `saved` says what was
// written. False with the reason in `error` when it could not; the old file
// is then left as it was.
bool saveConfig(const Config& config, const std::filesystem::path& path, std::string& error,
                SavedConfig* saved = nullptr);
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
