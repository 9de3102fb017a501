// Numeric option values: taken only whole and inside their range.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cli/option_number.h"

namespace kestrelune::cli {
namespace {

// With the range 2 to 8, only plain decimal digits are accepted, with leading zeros allowed.
// Signs, blanks, points, exponents, hex and trailing text are refused.
TEST(ParseNumberOption, WholeNumbers) {
    const struct {
        std::string text;
        std::optional<double> value;
    } cases[] = {
        {"4", 4},
        {"2", 2},  // both ends of the range belong to it
        {"8", 8},
        {"04", 4},
        {"1", std::nullopt},  // outside the range: refused, not clamped
        {"9", std::nullopt},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"4x", std::nullopt},  // trailing text
        {"x4", std::nullopt},
        {" 4", std::nullopt},
        {"4 ", std::nullopt},
        {"+4", std::nullopt},
        {"-4", std::nullopt},
        {"4.0", std::nullopt},
        {"1e3", std::nullopt},
        {"0x4", std::nullopt},
        {"99999999999999999999999", std::nullopt},  // beyond 64 bits
    };
    // Whole-number results are compared as doubles, so "04" must give exactly 4.0.
    for (const auto& c : cases)
        EXPECT_EQ(parseNumberOption(c.text, NumberKind::whole, 2, 8), c.value)
            << "'" << c.text << "'";
    // The upper bound is inclusive even at 2147483647, and one more is refused.
    EXPECT_EQ(parseNumberOption("2147483647", NumberKind::whole, 1, 2147483647), 2147483647.0);
    EXPECT_EQ(parseNumberOption("2147483648", NumberKind::whole, 1, 2147483647), std::nullopt);
    // A range starting at zero accepts 0, although a zero pid elsewhere is a usage error.
    EXPECT_EQ(parseNumberOption("0", NumberKind::whole, 0, 1), 0.0);
}

// With the range 0.25 to 1, a leading or trailing point is accepted. A lone or doubled point, a
// sign, an exponent, a hex float, nan, inf and a comma are refused.
TEST(ParseNumberOption, DecimalNumbers) {
    const struct {
        std::string text;
        std::optional<double> value;
    } cases[] = {
        {"0.5", 0.5},
        {".5", 0.5},
        {"1", 1},
        {"1.", 1},
        {"0.25", 0.25},
        {"0.750", 0.75},
        {"0.2", std::nullopt},
        {"1.01", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"abc", std::nullopt},
        {"0.5x", std::nullopt},
        {"0..5", std::nullopt},
        {"0.5.", std::nullopt},
        {"-0.5", std::nullopt},
        {"+0.5", std::nullopt},
        {" 0.5", std::nullopt},
        {"5e-1", std::nullopt},
        {"0x1p-1", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"0,5", std::nullopt},
    };
    // Every accepted value, such as 0.75 from "0.750", is exact in binary, so comparing with
    // EXPECT_EQ on doubles is sound.
    for (const auto& c : cases)
        EXPECT_EQ(parseNumberOption(c.text, NumberKind::decimal, 0.25, 1), c.value)
            << "'" << c.text << "'";
}

}  // namespace
}  // namespace kestrelune::cli
