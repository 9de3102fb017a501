/*
 * Translates between the Profile and Config model and toml11 values in both directions. Reading
 * goes through lookup, which yields null for a missing key or a non-table, and through small read
 * helpers that leave a field unchanged unless the key holds the right type, so an absent or
 * mistyped key keeps its inherited value. readConfigToml reads the defaults first and builds each
 * game profile on top of them. configToToml writes the other way, adding an empty report_gpu for
 * games so that inheritance does not change a game on the next read.
 */
#include "common/config_toml.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

namespace kestrelune::config {

namespace {

// Gives null both for an absent key and for a `table` that is not a table, so callers can pass any
// array element unchecked.
const toml::value* lookup(const toml::value& table, const std::string& key) {
    if (!table.is_table()) return nullptr;
    const auto& map = table.as_table(std::nothrow);
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

// toml11 converts float text through a stream in the global C++ locale, so
// inside a game that set a German one "0.5" reads as 5. The value's own text
// read with from_chars does not depend on any locale. The region is toml11's
// internal record of the source text; a value built in memory has no text
// there and keeps the number it holds.
double floatValue(const toml::value& v) {
    // The number toml11 produced, kept whenever the source text is missing or does not read back
    // completely.
    const toml::value::floating_type held = v.as_floating(std::nothrow);
    const toml::detail::region_base* region = toml::detail::get_region(v);
    if (!region) return held;
    std::string digits;
    // Underscores are TOML digit separators, and from_chars refuses a '+' sign, so both are
    // dropped: "+1_000.5" reads as 1000.5 and "1e+5" as 1e5.
    for (char c : region->str())
        if (c != '_' && c != '+') digits += c;
    double value = 0.0;
    const char* end = digits.data() + digits.size();
    const auto [stop, ec] = std::from_chars(digits.data(), end, value);
    // A parse error, or text left over past `stop`, falls back to the locale-dependent held value.
    return ec == std::errc() && stop == end ? value : held;
}

void readBool(const toml::value& table, const std::string& key, bool& field) {
    if (const toml::value* v = lookup(table, key); v && v->is_boolean())
        field = v->as_boolean(std::nothrow);
}

void readString(const toml::value& table, const std::string& key, std::string& field) {
    if (const toml::value* v = lookup(table, key); v && v->is_string())
        field = v->as_string(std::nothrow).str;
}

// Integers are 64-bit in TOML; saturating first keeps 2^32 + 5 "very large"
// instead of letting it wrap to 5.
void readClampedInt(const toml::value& table, const std::string& key, std::int32_t low,
                    std::int32_t high, std::int32_t& field) {
    const toml::value* v = lookup(table, key);
    if (!v || !v->is_integer()) return;
    const std::int64_t raw = v->as_integer(std::nothrow);
    // Compared as 64-bit before narrowing: multiplier = 4294967301 with range 2..20 gives 20, and
    // -3 gives 2.
    field = raw < low ? low : raw > high ? high : static_cast<std::int32_t>(raw);
}

void readClampedNumber(const toml::value& table, const std::string& key, double low, double high,
                       double& field) {
    // The current field is the fallback, so an absent or non-numeric key leaves it as it is; an
    // infinity clamps to low or high like any other number.
    const double raw = numberOr(table, key, field);
    if (std::isnan(raw)) return;  // a NaN would slip through every comparison
    field = raw < low ? low : raw > high ? high : raw;
}

void readWord(const toml::value& table, const std::string& key, std::span<const EnumOption> options,
              std::int32_t& field) {
    std::string word;
    readString(table, key, word);
    // An absent key and an explicit empty string both keep the field, and so does a word that
    // optionValue does not know.
    if (word.empty()) return;
    if (auto value = optionValue(options, word)) field = *value;
}

}  // namespace

double numberOr(const toml::value& table, const std::string& key, double fallback) {
    const toml::value* v = lookup(table, key);
    if (!v) return fallback;
    if (v->is_floating()) return floatValue(*v);
    // Integers beyond 2^53 lose precision in this cast.
    if (v->is_integer()) return static_cast<double>(v->as_integer(std::nothrow));
    return fallback;
}

std::vector<std::string> readMatchList(const toml::value& table,
                                       const std::vector<std::string>& fallback) {
    const toml::value* v = lookup(table, "match");
    if (!v || !v->is_array()) return fallback;
    std::vector<std::string> list;
    for (const toml::value& element : v->as_array(std::nothrow)) {
        // One non-string element discards the whole array, not only the bad entry: ["a", 1] gives
        // `fallback`.
        if (!element.is_string()) return fallback;
        list.push_back(element.as_string(std::nothrow).str);
    }
    return list;
}

Profile readProfile(const toml::value& table, const Profile& base) {
    Profile p = base;
    if (!table.is_table()) return p;
    readString(table, "name", p.name);
    // Without its own match array the profile keeps the base's list; readConfigToml replaces it
    // again for games.
    p.match = readMatchList(table, base.match);
    readBool(table, "frame_gen", p.frameGen);
    readClampedInt(table, "multiplier", 2, 20, p.multiplier);
    readClampedNumber(table, "flow_scale", 0.25, 1.0, p.flowScale);
    readBool(table, "performance_mode", p.performanceMode);
    readBool(table, "hdr", p.hdr);
    readWord(table, "present_mode", presentModeOptions, p.presentMode);
    readBool(table, "adaptive", p.adaptive);
    readClampedInt(table, "max_multiplier", 2, 8, p.maxMultiplier);
    readClampedNumber(table, "min_base_fps", 0.0, 240.0, p.minBaseFps);
    readString(table, "frame_gen_gpu", p.frameGenGpu);
    readString(table, "report_gpu", p.reportGpu);
    readBool(table, "display_on_frame_gen_gpu", p.displayOnFrameGenGpu);
    std::string scalingWord;
    // The scaling string is read once here to catch the legacy words; any other value goes through
    // readWord, which looks the key up again.
    readString(table, "scaling", scalingWord);
    // Older files name FSR 1 by the words of earlier upscalers.
    if (scalingWord == "ls1" || scalingWord == "nis")
        p.scaling = kScalingFsr1;
    else
        readWord(table, "scaling", scalingOptions, p.scaling);
    readClampedNumber(table, "render_scale", 0.33, 1.0, p.renderScale);
    readClampedNumber(table, "sharpness", 0.0, 1.0, p.sharpness);
    readBool(table, "fullscreen_on_hook", p.fullscreenOnHook);
    return p;
}

toml::value writeProfile(const Profile& p, bool gameProfile) {
    toml::table t;
    if (gameProfile) {
        t["name"] = p.name;
        toml::array match;
        for (const std::string& pattern : p.match)
            match.emplace_back(pattern);
        t["match"] = std::move(match);
    }
    t["frame_gen"] = p.frameGen;
    t["multiplier"] = static_cast<toml::integer>(p.multiplier);
    t["flow_scale"] = p.flowScale;
    t["performance_mode"] = p.performanceMode;
    t["hdr"] = p.hdr;
    t["present_mode"] = std::string(optionKey(presentModeOptions, p.presentMode));
    t["adaptive"] = p.adaptive;
    t["max_multiplier"] = static_cast<toml::integer>(p.maxMultiplier);
    t["min_base_fps"] = p.minBaseFps;
    t["frame_gen_gpu"] = p.frameGenGpu;
    // An empty report_gpu is left out here; configToToml adds it back for games that would
    // otherwise inherit the defaults' GPU.
    if (!p.reportGpu.empty()) t["report_gpu"] = p.reportGpu;
    t["display_on_frame_gen_gpu"] = p.displayOnFrameGenGpu;
    t["scaling"] = std::string(optionKey(scalingOptions, p.scaling));
    t["render_scale"] = p.renderScale;
    t["sharpness"] = p.sharpness;
    t["fullscreen_on_hook"] = p.fullscreenOnHook;
    return toml::value(std::move(t));
}

toml::value configToToml(const Config& config) {
    toml::table root;
    root["version"] = toml::integer{1};
    // Any hookMode other than 1 is written as "click", and reading maps every word except "launch"
    // back to 0.
    root["hook_mode"] = std::string(config.hookMode == 1 ? "launch" : "click");
    root["hook_delay"] = static_cast<toml::integer>(config.hookDelay);
    root["defaults"] = writeProfile(config.defaults, false);
    toml::array games;
    for (const Profile& game : config.games) {
        toml::value table = writeProfile(game, true);
        // An unwritten key is inherited on reading: a game that wants its real
        // GPU reported must say so when the defaults report another one.
        if (game.reportGpu.empty() && !config.defaults.reportGpu.empty())
            table.as_table()["report_gpu"] = std::string();
        games.push_back(std::move(table));
    }
    root["game"] = std::move(games);
    return toml::value(std::move(root));
}

void readConfigToml(const toml::value& root, Config& config) {
    if (const toml::value* v = lookup(root, "hook_mode"); v && v->is_string())
        config.hookMode = v->as_string(std::nothrow).str == "launch" ? 1 : 0;
    readClampedInt(root, "hook_delay", 1, 60, config.hookDelay);
    if (const toml::value* defaults = lookup(root, "defaults"))
        config.defaults = readProfile(*defaults, config.defaults);
    // Forced after reading, so any name or match list written under [defaults] is discarded.
    config.defaults.name = "Default";
    config.defaults.match.clear();
    const toml::value* games = lookup(root, "game");
    if (!games || !games->is_array()) return;
    for (const toml::value& element : games->as_array(std::nothrow)) {
        const toml::value* name = lookup(element, "name");
        // A game without a string name is skipped before anything else of it is read.
        if (!name || !name->is_string()) continue;
        Profile game = readProfile(element, config.defaults);
        // Read again with an empty fallback, so a game without its own match array matches nothing
        // instead of inheriting a list.
        game.match = readMatchList(element, {});
        // Games named "" or "Default" are dropped; the rest are appended after any games already
        // in `config`.
        if (game.name.empty() || game.name == "Default") continue;
        config.games.push_back(std::move(game));
    }
}

}  // namespace kestrelune::config
