/*
 * Walks the text one UTF-8 sequence at a time, copying each well-formed sequence as it is and
 * turning each C0 control, DEL, C1 control and stray byte into a backslash-x escape made by
 * appendEscaped.
 */
#include "common/printable_text.h"

#include <cstdint>

#include "common/hex_text.h"
#include "common/text.h"

namespace kestrelune {

namespace {

void appendEscaped(std::string& out, std::uint8_t byte) {
    out += "\\x";
    out += hexDigits({&byte, 1});
}

}  // namespace

std::string printableText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        const std::size_t length = utf8SequenceLength(text, i);
        // U+0080..U+009F, the C1 controls, are C2 80..C2 9F in UTF-8.
        const bool c1 =
            length == 2 && lead == 0xC2 && static_cast<std::uint8_t>(text[i + 1]) < 0xA0;
        // A byte that starts no well-formed sequence (length 0) is escaped alone and the walk
        // moves on one byte, so a lone 0xE2 followed by 'A' escapes the 0xE2 and keeps the 'A'.
        if (length == 0 || lead < 0x20 || lead == 0x7F) {
            appendEscaped(out, lead);
            ++i;
        } else if (c1) {
            // A C1 control is escaped byte by byte, so U+0085 prints as two escapes.
            appendEscaped(out, lead);
            appendEscaped(out, static_cast<std::uint8_t>(text[i + 1]));
            i += 2;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

}  // namespace kestrelune
