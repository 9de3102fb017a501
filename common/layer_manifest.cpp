/*
 * Builds the implicit-layer manifest as JSON text and reads two facts back from such text without
 * a JSON parser. manifestText writes the library path through escapeJsonString.
 * manifestLibraryPath finds the first "library_path" key with a linear scan, checks that its
 * string value is closed, and undoes the escapes with unescapeJsonString, so the path read back
 * equals the one written. manifestAlwaysOn only looks for the enable_environment text anywhere in
 * the manifest.
 */
#include "common/layer_manifest.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "common/text.h"

namespace kestrelune::install {

namespace {

// Four hex digits at `pos`, or -1.
long hex4(const std::string& s, size_t pos) {
    // Example: "0041" gives ((0*16+0)*16+4)*16+1 = 65; fewer than four characters left, or any
    // character that is not a hex digit, gives -1.
    if (pos + 4 > s.size()) return -1;
    long value = 0;
    for (size_t i = pos; i < pos + 4; ++i) {
        const int digit = hexDigitValue(s[i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

// Picks 1 to 4 bytes by range. Example: U+00E9 (233) is below 0x800, so it becomes 0xC0|(233>>6) =
// 0xC3 and 0x80|(233&0x3F) = 0xA9. Callers pass at most 0x10FFFF, the largest surrogate-pair
// result.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The string body starting at `pos` (just after its opening quote) up to the
// closing quote, escapes undone. A broken escape is kept as written.
std::string unescapeJsonString(const std::string& s, size_t pos) {
    std::string out;
    while (pos < s.size() && s[pos] != '"') {
        // A backslash that is the last character of the text is copied as it is.
        if (s[pos] != '\\' || pos + 1 >= s.size()) {
            out += s[pos++];
            continue;
        }
        const char e = s[pos + 1];
        const char* simple = nullptr;
        switch (e) {
            case '"':
                simple = "\"";
                break;
            case '\\':
                simple = "\\";
                break;
            case '/':
                simple = "/";
                break;
            case 'b':
                simple = "\b";
                break;
            case 'f':
                simple = "\f";
                break;
            case 'n':
                simple = "\n";
                break;
            case 'r':
                simple = "\r";
                break;
            case 't':
                simple = "\t";
                break;
            default:
                break;
        }
        if (simple) {
            out += simple;
            pos += 2;
            continue;
        }
        long cp = e == 'u' ? hex4(s, pos + 2) : -1;
        size_t used = 6;
        if (cp >= 0xD800 && cp < 0xDC00) {
            // A character beyond the basic plane comes as a surrogate pair.
            const long low = s.compare(pos + 6, 2, "\\u") == 0 ? hex4(s, pos + 8) : -1;
            if (low >= 0xDC00 && low < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                used = 12;
            } else {
                cp = -1;
            }
        } else if (cp >= 0xDC00 && cp < 0xE000) {
            // A low surrogate with no high one before it counts as broken.
            cp = -1;
        }
        // Only the backslash and the escape letter are copied here; whatever follows, such as the
        // hex digits, is then read as plain text.
        if (cp < 0) {
            out += s[pos];
            out += e;
            pos += 2;
            continue;
        }
        appendUtf8(out, static_cast<uint32_t>(cp));
        pos += used;
    }
    return out;
}

bool isJsonBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Just after the opening quote of the first "library_path" key's string
// value, the key, colon and quote separated by any blanks; npos when there is
// none. A plain walk: a pattern matcher recurses once per blank and a
// manifest with many of them overflows the stack.
size_t libraryPathValueStart(std::string_view manifest) {
    static constexpr std::string_view kKey = "\"library_path\"";
    // Each later search starts one past the previous match, so an occurrence used as a value, or
    // one not followed by a colon and a string, is skipped in favour of the next.
    for (size_t at = manifest.find(kKey); at != std::string_view::npos;
         at = manifest.find(kKey, at + 1)) {
        size_t pos = at + kKey.size();
        while (pos < manifest.size() && isJsonBlank(manifest[pos]))
            ++pos;
        if (pos >= manifest.size() || manifest[pos] != ':') continue;
        ++pos;
        while (pos < manifest.size() && isJsonBlank(manifest[pos]))
            ++pos;
        if (pos < manifest.size() && manifest[pos] == '"') return pos + 1;
    }
    return std::string_view::npos;
}

}  // namespace

std::string escapeJsonString(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", byte);
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

std::string manifestText(const std::string& libraryPath, bool alwaysOn) {
    std::string text =
        "{\n"
        "  \"file_format_version\": \"1.0.0\",\n"
        "  \"layer\": {\n"
        "    \"name\": \"";
    text += kLayerName;
    text +=
        "\",\n"
        "    \"type\": \"GLOBAL\",\n"
        "    \"library_path\": \"" +
        escapeJsonString(libraryPath) +
        "\",\n"
        "    \"api_version\": \"1.4.0\",\n"
        "    \"implementation_version\": \"1\",\n"
        "    \"description\": \"Kestrelune: frame generation and upscaling\",\n";
    // Leaving the key out is the always-on form, and manifestAlwaysOn reads back exactly this
    // absence.
    if (!alwaysOn) text += "    \"enable_environment\": { \"KESTRELUNE\": \"1\" },\n";
    text +=
        "    \"disable_environment\": { \"DISABLE_KESTRELUNE\": \"1\" }\n"
        "  }\n"
        "}\n";
    return text;
}

std::string manifestLibraryPath(const std::string& manifest) {
    const size_t start = libraryPathValueStart(manifest);
    if (start == std::string::npos) return {};
    // An unterminated value is no value.
    size_t end = start;
    while (end < manifest.size() && manifest[end] != '"')
        end += manifest[end] == '\\' ? 2 : 1;
    if (end >= manifest.size()) return {};
    return unescapeJsonString(manifest, start);
}

bool manifestAlwaysOn(const std::string& manifest) {
    // A substring test: the word anywhere in the text, including inside the library path, counts
    // as an enable variable.
    return manifest.find("enable_environment") == std::string::npos;
}

}  // namespace kestrelune::install
