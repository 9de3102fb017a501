// Hands a link or a folder to the desktop's default handler.
#pragma once

#include <string>

namespace kestrelune::ui {

// Starts xdg-open on `target` with its output discarded and reaps it on a
// thread of its own; a failed start is silently ignored.
void openExternal(const std::string& target);

}  // namespace kestrelune::ui
