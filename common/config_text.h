// What a configuration text must be before the TOML parser sees it. The
// parser recurses once per nesting level (arrays, inline tables, dotted keys,
// table headers), so a small hostile file overflows the stack of whatever
// game thread creates a Vulkan instance; and it reads past its buffer on bytes
// that are not UTF-8. One byte scan refuses both.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrelune::config {

// Far deeper than any real configuration (which nests four levels), far
// shallower than what overflows a small thread stack.
inline constexpr int kMaxConfigNesting = 32;

struct ConfigTextProblem {
    enum class Kind { None, TooDeep, NotUtf8 };
    Kind kind = Kind::None;
    std::size_t line = 0;  // 1-based line of the first offending byte
};

// The first problem of `text`, counting nesting outside strings and comments.
// A text that is not valid TOML for other reasons passes: the parser reports
// those.
ConfigTextProblem checkConfigText(std::string_view text);

// One line naming the file and the line, in the parser's "[error]" style;
// empty for no problem.
std::string describeConfigTextProblem(const ConfigTextProblem& problem,
                                      const std::string& fileName);

}  // namespace kestrelune::config
