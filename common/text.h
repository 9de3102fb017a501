#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrelune {

// ASCII-only lower-casing: program names are matched the same way whatever
// locale the game has set, and bytes above 127 are left as they are.
inline std::string toLower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The value of one hexadecimal digit of either case; -1 for any other byte.
inline int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the well-formed UTF-8 sequence at `i` (no overlong forms, no
// surrogates, nothing above U+10FFFF); 0 when there is none.
inline std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) -> unsigned {
        return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u;
    };
    const unsigned lead = byte(i);
    if (lead < 0x80) return 1;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return length;
}

// `text` cut to at most `maxBytes` bytes without splitting a UTF-8 character:
// a character that would not fit whole is left out. Bytes that are not UTF-8
// count as characters of one byte.
inline std::string_view cutAtUtf8Boundary(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // A character that straddles the cut starts at most 3 bytes before it.
    for (std::size_t back = 1; back <= 3 && back <= maxBytes; ++back) {
        const std::size_t start = maxBytes - back;
        if ((static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) continue;
        if (start + utf8SequenceLength(text, start) > maxBytes) return text.substr(0, start);
        break;
    }
    return text.substr(0, maxBytes);
}

}  // namespace kestrelune
