/*
 * Reads numeric command-line options strictly. isPlainNumber first admits only digits, plus one
 * point for decimals; then from_chars converts the whole text, and the range check decides.
 */
#include "cli/option_number.h"

#include <charconv>
#include <cstdint>

namespace kestrelune::cli {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Plain text only: from_chars alone would take a sign, "inf" and "nan".
bool isPlainNumber(std::string_view text, NumberKind kind) {
    bool digit = false, point = false;
    for (char c : text) {
        if (isDigit(c)) {
            digit = true;
        } else if (c == '.' && kind == NumberKind::decimal && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digit;
}

}  // namespace

std::optional<double> parseNumberOption(std::string_view text, NumberKind kind, double min,
                                        double max) {
    if (!isPlainNumber(text, kind)) return std::nullopt;
    const char* end = text.data() + text.size();
    double value = 0;
    if (kind == NumberKind::whole) {
        std::uint64_t whole = 0;
        // Reading into a 64-bit unsigned value makes a whole number past its range come back as an
        // error, not a wrapped value.
        const auto [ptr, ec] = std::from_chars(text.data(), end, whole);
        if (ec != std::errc() || ptr != end) return std::nullopt;
        value = static_cast<double>(whole);
    } else {
        const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
        if (ec != std::errc() || ptr != end) return std::nullopt;
    }
    if (!(value >= min && value <= max)) return std::nullopt;
    return value;
}

}  // namespace kestrelune::cli
