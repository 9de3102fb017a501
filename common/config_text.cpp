#include "common/config_text.h"

#include <array>

#include "common/text.h"

namespace kestrelune::config {

namespace {

using Kind = ConfigTextProblem::Kind;

// Where the scan is lexically: brackets and dots count only in code.
enum class Lex { Code, Comment, Basic, Literal, MultiBasic, MultiLiteral };
// What the code at hand is: a dot nests only in a key or a table header.
enum class Mode { Key, Value, Header };

struct Frame {
    bool inlineTable = false;
    int depth = 0;  // the depth outside the bracket
};

}  // namespace

ConfigTextProblem checkConfigText(std::string_view text) {
    Lex lex = Lex::Code;
    Mode mode = Mode::Key;
    bool keyStarted = false;  // only a line's first character can open a header
    int tableDepth = 0;       // the levels of the last table header
    int depth = 0;
    std::array<Frame, kMaxConfigNesting> frames{};
    std::size_t open = 0;
    std::size_t line = 1;
    std::size_t i = 0;
    const auto quotes = [&](char quote) {
        std::size_t n = 0;
        while (i + n < text.size() && text[i + n] == quote)
            ++n;
        return n;
    };
    // A backslash escapes the next character, unless that is a line feed
    // (counted as a line) or the lead of a multi-byte one (checked as UTF-8).
    const auto escapeLength = [&] {
        const bool next = i + 1 < text.size() && text[i + 1] != '\n' &&
                          static_cast<unsigned char>(text[i + 1]) < 0x80;
        return next ? 2u : 1u;
    };
    const auto deeper = [&] { return ++depth > kMaxConfigNesting; };

    while (i < text.size()) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            const std::size_t n = utf8SequenceLength(text, i);
            if (n == 0) return {Kind::NotUtf8, line};
            if (lex == Lex::Code && mode == Mode::Key) keyStarted = true;
            i += n;
            continue;
        }
        if (c == '\n') {
            ++line;
            // A one-line string still open here is unterminated: the parser
            // reports it, and what follows is code again.
            if (lex == Lex::Comment || lex == Lex::Basic || lex == Lex::Literal) lex = Lex::Code;
            if (lex == Lex::Code && open == 0) {
                mode = Mode::Key;
                keyStarted = false;
                depth = tableDepth;
            }
            ++i;
            continue;
        }
        switch (lex) {
            case Lex::Comment:
                ++i;
                continue;
            case Lex::Basic:
            case Lex::MultiBasic:
                if (c == '\\') {
                    i += escapeLength();
                    continue;
                }
                if (c != '"') {
                    ++i;
                } else if (lex == Lex::Basic) {
                    lex = Lex::Code;
                    ++i;
                } else {
                    // Up to two quotes of the content may stand before the
                    // closing three.
                    const std::size_t n = quotes('"');
                    if (n >= 3) lex = Lex::Code;
                    i += n < 5 ? n : 5;
                }
                continue;
            case Lex::Literal:
                if (c == '\'') lex = Lex::Code;
                ++i;
                continue;
            case Lex::MultiLiteral:
                if (c != '\'') {
                    ++i;
                } else {
                    const std::size_t n = quotes('\'');
                    if (n >= 3) lex = Lex::Code;
                    i += n < 5 ? n : 5;
                }
                continue;
            case Lex::Code:
                break;
        }

        if (c == '#') {
            lex = Lex::Comment;
            ++i;
            continue;
        }
        if (c == '"' || c == '\'') {
            const bool multi = quotes(c) >= 3;
            lex = c == '"' ? (multi ? Lex::MultiBasic : Lex::Basic)
                           : (multi ? Lex::MultiLiteral : Lex::Literal);
            if (mode == Mode::Key) keyStarted = true;
            i += multi ? 3 : 1;
            continue;
        }
        if (c == '[' && mode == Mode::Key && open == 0 && !keyStarted) {
            const bool arrayOfTables = i + 1 < text.size() && text[i + 1] == '[';
            mode = Mode::Header;
            depth = 0;
            if (deeper() || (arrayOfTables && deeper())) return {Kind::TooDeep, line};
            i += arrayOfTables ? 2 : 1;
            continue;
        }
        if (mode == Mode::Header) {
            if (c == '.' && deeper()) return {Kind::TooDeep, line};
            if (c == ']') {
                // The rest of the line is a second ']' or a comment.
                tableDepth = depth;
                mode = Mode::Value;
            }
            ++i;
            continue;
        }
        if (c == '[' || c == '{') {
            if (open == frames.size()) return {Kind::TooDeep, line};
            frames[open++] = {c == '{', depth};
            if (deeper()) return {Kind::TooDeep, line};
            mode = c == '{' ? Mode::Key : Mode::Value;
            ++i;
            continue;
        }
        if (c == ']' || c == '}') {
            if (open > 0) {
                depth = frames[--open].depth;
                mode = Mode::Value;
            }
            ++i;
            continue;
        }
        if (c == ',' && open > 0 && frames[open - 1].inlineTable) {
            depth = frames[open - 1].depth + 1;
            mode = Mode::Key;
            ++i;
            continue;
        }
        if (mode == Mode::Key) {
            if (c == '.') {
                if (deeper()) return {Kind::TooDeep, line};
            } else if (c == '=') {
                mode = Mode::Value;
            } else if (c != ' ' && c != '\t' && c != '\r') {
                keyStarted = true;
            }
        }
        ++i;
    }
    return {};
}

std::string describeConfigTextProblem(const ConfigTextProblem& problem,
                                      const std::string& fileName) {
    std::string where = "[error] " + fileName + " line " + std::to_string(problem.line) + ": ";
    switch (problem.kind) {
        case Kind::TooDeep:
            return where + "arrays, tables or dotted keys nested deeper than " +
                   std::to_string(kMaxConfigNesting) + " levels";
        case Kind::NotUtf8:
            return where + "the text is not valid UTF-8";
        case Kind::None:
            break;
    }
    return {};
}

}  // namespace kestrelune::config
