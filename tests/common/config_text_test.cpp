/*
 * Tests checkConfigText, which scans raw configuration text and reports the first problem as a
 * kind and a 1-based line number. Also tests the one-line message that describeConfigTextProblem
 * builds from such a result. The nesting cases are generated from kMaxConfigNesting by small
 * string builders, so they follow the limit if it changes. The UTF-8 cases place byte sequences in
 * each spot a byte can sit in the text: keys, values, strings and comments. In every passing case
 * the expected line is 0.
 */
#include "common/config_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrelune::config {
namespace {

using Kind = ConfigTextProblem::Kind;

// Appends piece times times; a zero or negative count gives an empty string.
std::string repeat(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// `a = [[...]]` with `levels` brackets of `open`/`close`.
std::string nested(int levels, const std::string& open = "[", const std::string& close = "]") {
    // For example, nested(2, "{b=", "}") gives "a = {b={b=1}}\n", which is two levels of inline
    // tables.
    return "a = " + repeat(open, levels) + "1" + repeat(close, levels) + "\n";
}

// A key of `segments` parts joined by dots.
std::string dotted(int segments) {
    // For example, dotted(3) gives "k.k.k".
    return "k" + repeat(".k", segments - 1);
}

TEST(ConfigText, NestingIsCountedOnlyWhereItNests) {
    const int limit = kMaxConfigNesting;
    // Eighty bracket characters, far past the limit if they were counted, placed only where they
    // must not count: strings and comments.
    const std::string bracketsInText = repeat("[{", 40);
    const struct {
        std::string name, text;
        Kind kind;
        std::size_t line;
    } cases[] = {
        {"arrays at the limit", nested(limit), Kind::None, 0},
        {"arrays past the limit", nested(limit + 1), Kind::TooDeep, 1},
        {"inline tables at the limit", nested(limit, "{b=", "}"), Kind::None, 0},
        {"inline tables past the limit", nested(limit + 1, "{b=", "}"), Kind::TooDeep, 1},
        {"arrays and tables mixed", nested(limit / 2 + 1, "[{b=", "}]"), Kind::TooDeep, 1},
        {"on the line where it happens", "x = 1\n# c\n" + nested(limit + 1), Kind::TooDeep, 3},
        {"siblings do not add up", "a = [" + repeat("[1], ", 200) + "]\n" + repeat(nested(3), 50),
         Kind::None, 0},
        {"dotted key at the limit", dotted(limit + 1) + " = 1\n", Kind::None, 0},
        {"dotted key past the limit", dotted(limit + 2) + " = 1\n", Kind::TooDeep, 1},
        {"dotted keys one per line", repeat(dotted(20) + " = 1\n", 20), Kind::None, 0},
        {"table header at the limit", "[" + dotted(limit) + "]\n", Kind::None, 0},
        {"table header past the limit", "[" + dotted(limit + 1) + "]\n", Kind::TooDeep, 1},
        {"array of tables counts a level", "[[" + dotted(limit) + "]]\n", Kind::TooDeep, 1},
        {"header and key add up", "[" + dotted(20) + "]\n" + dotted(14) + " = 1\n", Kind::TooDeep,
         2},
        {"a new header starts afresh", "[" + dotted(30) + "]\n[a]\n" + dotted(20) + " = 1\n",
         Kind::None, 0},
        {"keys inside an inline table", "a = {" + dotted(limit + 1) + " = 1}\n", Kind::TooDeep, 1},
        {"commas start a new inline key", "a = {" + repeat(dotted(20) + " = 1, ", 10) + "x = 1}\n",
         Kind::None, 0},
        {"dots in values", "a = [" + repeat("1.5, ", 100) + "2.5]\nb = 1979-05-27T07:32:00.999Z\n",
         Kind::None, 0},
        {"quoted keys with dots", "\"" + repeat("a.", 100) + "\" = 1\n", Kind::None, 0},
        {"basic string", "a = \"" + bracketsInText + "\\\"" + bracketsInText + "\"\n", Kind::None,
         0},
        {"literal string", "a = '" + bracketsInText + "\\'\n", Kind::None, 0},
        {"multi-line basic string",
         "a = \"\"\"\n" + bracketsInText + "\n\"\"\\\"\"\"" + bracketsInText + "\n\"\"\"\"\"\n",
         Kind::None, 0},
        {"multi-line literal string", "a = '''\n" + bracketsInText + "\n'''''\n", Kind::None, 0},
        {"comment", "# " + bracketsInText + "\na = 1 # " + bracketsInText + "\n", Kind::None, 0},
        {"what follows a closed string counts", "a = \"\"\"x\"\"\"\"\" " + nested(limit + 1),
         Kind::TooDeep, 1},
        {"an unterminated string ends with its line", "a = \"open\n" + nested(limit + 1),
         Kind::TooDeep, 2},
        {"a real configuration",
         "version = 1\nhook_mode = \"click\"\n[defaults]\nflow_scale = 0.5\n"
         "[[game]]\nname = \"A [1]\"\nmatch = [\"a.exe\", \"{b}\"]\n",
         Kind::None, 0},
    };
    // Both kind and line are compared, so a problem reported on the wrong line fails as well.
    for (const auto& c : cases) {
        const ConfigTextProblem problem = checkConfigText(c.text);
        EXPECT_EQ(problem.kind, c.kind) << c.name;
        EXPECT_EQ(problem.line, c.line) << c.name;
    }
}

// The whole text is checked, comments and keys included. Overlong forms, surrogates, code points
// beyond the largest and sequences cut short by ASCII or by the end are all rejected. The reported
// line is the one holding the bad byte.
TEST(ConfigText, OnlyWellFormedUtf8PassesAnywhereInTheText) {
    const struct {
        std::string name, text;
        Kind kind;
        std::size_t line;
    } cases[] = {
        {"two, three and four bytes",
         "a = \"J\xC3\xBCrgen \xE6\xB8\xB8 \xF0\x9F\x98\x80\"\n# \xC3\xA9\n", Kind::None, 0},
        {"the largest code point", "a = '\xF4\x8F\xBF\xBF'\n", Kind::None, 0},
        {"a byte of Latin-1 in a literal string", "\na = 'a\xFF'\n", Kind::NotUtf8, 2},
        {"in a comment", "# \xE9t\xE9\n", Kind::NotUtf8, 1},
        {"in a key", "\xE9 = 1\n", Kind::NotUtf8, 1},
        {"a lone continuation byte", "a = \"\x80\"\n", Kind::NotUtf8, 1},
        {"overlong two bytes", "a = \"\xC0\x80\"\n", Kind::NotUtf8, 1},
        {"overlong three bytes", "a = \"\xE0\x80\x80\"\n", Kind::NotUtf8, 1},
        {"overlong four bytes", "a = \"\xF0\x80\x80\x80\"\n", Kind::NotUtf8, 1},
        {"a surrogate", "a = \"\xED\xA0\x80\"\n", Kind::NotUtf8, 1},
        {"beyond U+10FFFF", "a = \"\xF4\x90\x80\x80\"\n", Kind::NotUtf8, 1},
        {"a lead byte that never starts anything", "a = \"\xF5\x80\x80\x80\"\n", Kind::NotUtf8, 1},
        {"a sequence cut short by ASCII", "a = \"\xE6\xB8\"\n", Kind::NotUtf8, 1},
        {"a sequence cut short by the end", "a = 1 # \xF0\x9F\x98", Kind::NotUtf8, 1},
        {"after an escape", "a = \"\\\xFF\"\n", Kind::NotUtf8, 1},
        {"in a multi-line string", "a = '''\n\n\xC3'''\n", Kind::NotUtf8, 3},
    };
    for (const auto& c : cases) {
        const ConfigTextProblem problem = checkConfigText(c.text);
        EXPECT_EQ(problem.kind, c.kind) << c.name;
        EXPECT_EQ(problem.line, c.line) << c.name;
    }
}

// The message embeds the given path and line as passed, with the limit written as 32. A
// default-constructed problem gives an empty string.
TEST(ConfigText, DescriptionIsOneLineNamingFileAndLine) {
    EXPECT_EQ(describeConfigTextProblem({Kind::TooDeep, 7}, "/home/u/config.toml"),
              "[error] /home/u/config.toml line 7: arrays, tables or dotted keys nested deeper "
              "than 32 levels");
    EXPECT_EQ(describeConfigTextProblem({Kind::NotUtf8, 2}, "c.toml"),
              "[error] c.toml line 2: the text is not valid UTF-8");
    EXPECT_EQ(describeConfigTextProblem({}, "c.toml"), "");
}

}  // namespace
}  // namespace kestrelune::config
