/*
 * Looks up option-table rows by value or key word, and picks a program's profile: the requested
 * name first, then the match patterns, then the defaults.
 */
#include "common/config.h"

#include <cstring>

#include "common/text.h"

namespace kestrelune::config {

const char* optionKey(std::span<const EnumOption> options, std::int32_t value) {
    for (const EnumOption& option : options)
        if (option.value == value) return option.key;
    // A value missing from the table still prints, as "?".
    return "?";
}

std::optional<std::int32_t> optionValue(std::span<const EnumOption> options, std::string_view key) {
    for (const EnumOption& option : options)
        if (key == option.key) return option.value;
    return std::nullopt;
}

bool matchesProgram(std::string_view pattern, std::string_view lowerProgram) {
    // An empty pattern never matches, even an empty program name.
    if (pattern.empty()) return false;
    return toLower(std::string(pattern)) == lowerProgram;
}

const Profile& Config::profileFor(std::string_view program, const char* requested) const {
    // A null or empty request skips the name lookup. An unknown name falls through to pattern
    // matching, and the first game with that name wins.
    if (requested && *requested) {
        for (const Profile& game : games)
            if (game.name == requested) return game;
    }
    const std::string lowerProgram = toLower(std::string(program));
    // The first game profile in file order with a matching pattern wins.
    for (const Profile& game : games)
        for (const std::string& pattern : game.match)
            if (matchesProgram(pattern, lowerProgram)) return game;
    return defaults;
}

}  // namespace kestrelune::config
