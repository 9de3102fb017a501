/*
 * Formats printf-style arguments into a std::string. A first vsnprintf with no buffer measures the
 * text. A va_copy is needed because the measured va_list cannot be used again.
 */
#include "common/text_format.h"

#include <cstdarg>
#include <cstdio>

namespace kestrelune {

std::string formatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (size > 0) {
        // Room for the closing NUL that vsnprintf writes, cut off again afterwards; a negative
        // (error) size leaves the string empty.
        text.resize(static_cast<size_t>(size) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(size));
    }
    va_end(again);
    return text;
}

}  // namespace kestrelune
