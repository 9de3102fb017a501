// A configuration file the app could not read is kept beside itself before
// the app first saves over it: one typo in a hand edit must not cost the
// user every profile they wrote.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kestrelune::ui {

// The name tried for the kept copy on the given attempt: the file's name
// with ".unreadable", then ".unreadable.1", ".unreadable.2" and so on, so an
// earlier copy is never replaced.
std::filesystem::path unreadableCopyName(const std::filesystem::path& file, int attempt);

// Keeps `file` under the first free copy name (a second link to it, else a
// copy of its bytes with its mode) and returns that name. None, with the
// reason in `error`, when no copy could be made; nothing is left behind then.
std::optional<std::filesystem::path> keepUnreadableFile(const std::filesystem::path& file,
                                                        std::string& error);

}  // namespace kestrelune::ui
