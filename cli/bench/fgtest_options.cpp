#include "cli/bench/fgtest_options.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>

#include "cli/bench/scenes.h"

namespace kestrelune::cli {

namespace {

// A base-10 number at the start of `text` (after blanks, with an optional
// sign), read like strtol: no digits reads as "none". A negative number or
// one above `max` is refused rather than wrapped or clamped.
enum class Number { ok, none, bad };

Number readNumber(const std::string& text, std::size_t& pos, std::uint64_t max,
                  std::uint64_t& value) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    const std::size_t start = pos;
    value = 0;
    bool tooBig = false;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        const auto digit = static_cast<std::uint64_t>(text[pos++] - '0');
        if (value > (max - digit) / 10) tooBig = true;
        if (!tooBig) value = value * 10 + digit;
    }
    if (pos == start) return Number::none;
    if (tooBig || (negative && value != 0)) return Number::bad;
    return Number::ok;
}

// An integer option: text without digits counts as 0.
bool readInteger(const std::string& text, std::uint64_t& value) {
    std::size_t pos = 0;
    return readNumber(text, pos, std::numeric_limits<std::int32_t>::max(), value) != Number::bad;
}

// "WxH": a part that does not read leaves its field (and the rest) unchanged.
bool readSize(const std::string& text, std::uint32_t& width, std::uint32_t& height) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    std::size_t pos = 0;
    std::uint64_t value = 0;
    Number n = readNumber(text, pos, kMax, value);
    if (n == Number::bad) return false;
    if (n == Number::none) return true;
    width = static_cast<std::uint32_t>(value);
    if (pos >= text.size() || text[pos] != 'x') return true;
    ++pos;
    n = readNumber(text, pos, kMax, value);
    if (n == Number::bad) return false;
    if (n == Number::ok) height = static_cast<std::uint32_t>(value);
    return true;
}

bool isSceneChoice(const std::string& name) {
    const std::vector<std::string>& names = sceneNames();
    return name == "all" || std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::optional<FgTestOptions> parseFgTestOptions(const std::vector<std::string>& args) {
    FgTestOptions o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A value option takes the next argument, or the empty text at the end.
        auto value = [&]() -> std::string {
            return i + 1 < args.size() ? args[++i] : std::string();
        };
        std::uint64_t n = 0;
        if (a == "--size") {
            if (!readSize(value(), o.width, o.height)) return std::nullopt;
        } else if (a == "-m") {
            if (!readInteger(value(), n)) return std::nullopt;
            o.multiplier = static_cast<std::int32_t>(std::clamp<std::uint64_t>(n, 2, 8));
        } else if (a == "--flow") {
            o.flow = static_cast<float>(std::strtod(value().c_str(), nullptr));
        } else if (a == "--perf") {
            o.performance = true;
        } else if (a == "--varied") {
            o.varied = true;
        } else if (a == "--scene") {
            // A misspelt scene would otherwise draw black frames and read as
            // a failing engine.
            o.scene = value();
            if (!isSceneChoice(o.scene)) return std::nullopt;
        } else if (a == "--debug") {
            o.debug = true;
        } else if (a == "--bench") {
            if (!readInteger(value(), n)) return std::nullopt;
            o.bench = static_cast<std::uint32_t>(n);
        } else if (a == "--all-frames") {
            o.allFrames = true;
        } else if (a == "--frames") {
            if (!readInteger(value(), n)) return std::nullopt;
            o.frames = std::max<std::uint64_t>(n, 4);
        } else if (a == "--gpu") {
            o.gpu = value();
        } else if (a == "--out") {
            o.outDir = value();
        } else if (a == "--depth") {
            o.depth = true;
        } else if (a == "--no-depth") {
            o.noDepth = true;
        } else if (a == "--even") {
            o.even = true;
        } else if (a == "--clip") {
            o.clips.emplace_back(value());
        } else if (a == "--save-clip") {
            o.saveClip = value();
        } else {
            return std::nullopt;
        }
    }
    return o;
}

}  // namespace kestrelune::cli
