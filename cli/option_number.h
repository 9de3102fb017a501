// Numbers given on the tool's command line. A value is taken only when the
// whole text is one plain number inside the option's range: "abc", "4x",
// "1e3", " 5" or "-1" are refused rather than read as whatever prefix parses.
#pragma once

#include <optional>
#include <string_view>

namespace kestrelune::cli {

enum class NumberKind {
    whole,    // decimal digits only
    decimal,  // decimal digits with at most one '.', no sign and no exponent
};

// The value of `text` when it is a number of `kind` with min <= value <= max;
// nothing otherwise, also for the empty text and for a whole number too large
// to read. Whole numbers up to 2^53 come back exactly.
std::optional<double> parseNumberOption(std::string_view text, NumberKind kind, double min,
                                        double max);

}  // namespace kestrelune::cli
