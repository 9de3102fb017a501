// Hands a link or a folder to the desktop's default handler.
#pragma once

#include <string>

namespace kestrelune::ui {

// Starts xdg-open on `target` with its output discarded and reaps it on a
// thread of its own. False, with the reason in `error`, when it could not be
// started (no xdg-open on the PATH, say); what xdg-open then does is its
// own business.
bool openExternal(const std::string& target, std::string& error);

}  // namespace kestrelune::ui
