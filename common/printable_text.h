// Text from another program (a process or window name, a window title, a
// status note) made safe to print on a terminal, the same way wherever this
// system prints one.
#pragma once

#include <string>

namespace kestrelune {

// Control characters (C0, DEL, C1) and bytes that are not UTF-8 appear as
// \xNN, so an escape sequence in a name cannot move the cursor or retitle
// the terminal. Everything else, backslashes included, is kept as it is.
std::string printableText(const std::string& text);

}  // namespace kestrelune
