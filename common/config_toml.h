// The mapping between the configuration model and TOML values: the rules for
// every key (defaults, clamps, accepted words, inheritance). Kept apart from
// config_file.h so that only the code that needs toml11 compiles it.
#pragma once

#include <string>
#include <vector>

#include <toml.hpp>

#include "common/config.h"

namespace kestrelune::config {

// A copy of `base` with every profile key present in `table` applied. A
// value that is not a table gives `base` unchanged. Wrong types, unknown
// words and NaN keep the base value; numbers are clamped to their range.
Profile readProfile(const toml::value& table, const Profile& base);

// The key as a float, or an integer converted to double; else `fallback`.
double numberOr(const toml::value& table, const std::string& key, double fallback);

// The `match` array when it exists and holds only strings; else `fallback`.
std::vector<std::string> readMatchList(const toml::value& table,
                                       const std::vector<std::string>& fallback);

// The profile keys as a table; `name` and `match` only for a game profile.
toml::value writeProfile(const Profile& profile, bool gameProfile);

// The whole document: version, hook settings, defaults and the game array.
toml::value configToToml(const Config& config);

// Applies a parsed document over `config` (a new Config for a plain load).
// May throw on a malformed document; whatever was set before stays set.
void readConfigToml(const toml::value& root, Config& config);

}  // namespace kestrelune::config
