#pragma once

#include <string>

namespace kestrelune {

// ASCII-only lower-casing: program names are matched the same way whatever
// locale the game has set, and bytes above 127 are left as they are.
inline std::string toLower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace kestrelune
