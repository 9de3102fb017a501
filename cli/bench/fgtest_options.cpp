/*
 * Parses the fgtest arguments into FgTestOptions in one left-to-right pass, and the first unknown
 * option or bad value makes the whole parse return no options. Numbers go through
 * parseNumberOption with a kind and a range, and flags just set fields. A repeated value option
 * overwrites the earlier one, except --clip, which appends.
 */
#include "cli/bench/fgtest_options.h"

#include <algorithm>
#include <limits>

#include "cli/bench/scenes.h"
#include "cli/option_number.h"

namespace kestrelune::cli {

namespace {

// Bounds as doubles because the number parser works in doubles; counts stay within a signed 32-bit
// range.
constexpr double kMaxCount = std::numeric_limits<std::int32_t>::max();
constexpr double kMaxSide = std::numeric_limits<std::uint32_t>::max();

std::optional<double> wholeNumber(const std::string& text, double min, double max) {
    return parseNumberOption(text, NumberKind::whole, min, max);
}

// "WxH", both sides whole numbers.
bool readSize(const std::string& text, std::uint32_t& width, std::uint32_t& height) {
    // Splits at the first 'x'. In "1x2x3" the height text "2x3" is then rejected as not a number.
    const std::size_t x = text.find('x');
    if (x == std::string::npos) return false;
    const std::optional<double> w = wholeNumber(text.substr(0, x), 1, kMaxSide);
    const std::optional<double> h = wholeNumber(text.substr(x + 1), 1, kMaxSide);
    if (!w || !h) return false;
    width = static_cast<std::uint32_t>(*w);
    height = static_cast<std::uint32_t>(*h);
    return true;
}

// "all" selects every scene in turn.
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
            // Advancing i here keeps the value from being read again as an option. At the end the
            // empty text makes numeric options fail, while --gpu, --out, --clip and --save-clip
            // store it as given.
            return i + 1 < args.size() ? args[++i] : std::string();
        };
        if (a == "--size") {
            if (!readSize(value(), o.width, o.height)) return std::nullopt;
        } else if (a == "-m") {
            const std::optional<double> n = wholeNumber(value(), 2, 8);
            if (!n) return std::nullopt;
            o.multiplier = static_cast<std::int32_t>(*n);
        } else if (a == "--flow") {
            const std::optional<double> n =
                parseNumberOption(value(), NumberKind::decimal, 0.25, 1);
            if (!n) return std::nullopt;
            o.flow = static_cast<float>(*n);
        } else if (a == "--perf") {
            o.performance = true;
        } else if (a == "--varied") {
            o.varied = true;
        } else if (a == "--scene") {
            // A misspelt scene would otherwise draw black frames and read as
            // a failing engine.
            o.scene = value();
            // o is thrown away on failure, so assigning before the check is harmless.
            if (!isSceneChoice(o.scene)) return std::nullopt;
        } else if (a == "--debug") {
            o.debug = true;
        } else if (a == "--bench") {
            const std::optional<double> n = wholeNumber(value(), 0, kMaxCount);
            if (!n) return std::nullopt;
            o.bench = static_cast<std::uint32_t>(*n);
        } else if (a == "--all-frames") {
            o.allFrames = true;
        } else if (a == "--frames") {
            const std::optional<double> n = wholeNumber(value(), 0, kMaxCount);
            if (!n) return std::nullopt;
            // Values 0..3 are raised to 4 rather than refused, so --frames 2 runs 4 frames.
            o.frames = std::max<std::uint64_t>(static_cast<std::uint64_t>(*n), 4);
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
            // Each --clip adds one path, and the clips are scored in the order given.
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
