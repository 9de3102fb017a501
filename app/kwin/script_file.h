// The script files KWin loads. They live only in the user's private runtime
// directory: a file in a directory others can write could be swapped for
// another script, or a link planted at its name could make the app
// overwrite someone else's file.
#pragma once

#include <optional>
#include <string>

namespace kestrelune::ui {

// XDG_RUNTIME_DIR joined with `fileName`, when that variable is set, not
// empty, and names a directory of this user's that no one else may enter;
// nothing otherwise (the caller then leaves KWin alone).
std::optional<std::string> runtimeFilePath(const std::string& fileName);

// Creates or truncates the file without following a link at its name,
// mode 0600, and writes `text`. False when any of it fails.
bool writeScriptFile(const std::string& path, const std::string& text);

}  // namespace kestrelune::ui
