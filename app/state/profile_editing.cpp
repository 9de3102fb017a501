/*
 * Carries out the Games page's edits on a config::Config addressed by a selection number, where 0
 * resolves to the default profile and i to games[i - 1]. Functions that change a game first check
 * isGameSelected, and those that add or remove profiles return the selection the caller should
 * store next.
 */
#include "app/state/profile_editing.h"

#include <algorithm>
#include <cstdlib>

#include "common/text.h"

namespace kestrelune::ui {

namespace {

// The suffix candidateLabels appends for Windows programs; programOfLabel cuts at its leading "
// (", so the program name comes back intact.
constexpr std::string_view kWindowsMark = "  (Wine/Proton)";

std::string_view trimBlanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    // Only spaces count; an all-space piece becomes empty and splitMatchList drops it.
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

}  // namespace

bool isGameSelected(const config::Config& config, int selected) {
    return selected >= 1 && static_cast<std::size_t>(selected) <= config.games.size();
}

const config::Profile& selectedProfileOf(const config::Config& config, int selected) {
    return isGameSelected(config, selected) ? config.games[selected - 1] : config.defaults;
}

config::Profile& selectedProfileOf(config::Config& config, int selected) {
    return isGameSelected(config, selected) ? config.games[selected - 1] : config.defaults;
}

int selectionNamed(const config::Config& config, std::string_view name, int near) {
    int found = 0;
    for (std::size_t i = 0; i < config.games.size(); ++i) {
        const int selection = static_cast<int>(i) + 1;
        // The test is strict, so of two games equally far from near the lower selection wins:
        // games named alike at 1 and 3 with near 2 give 1.
        if (config.games[i].name == name &&
            (found == 0 || std::abs(selection - near) < std::abs(found - near)))
            found = selection;
    }
    return found;
}

std::string joinMatchList(const std::vector<std::string>& patterns) {
    std::string text;
    for (const std::string& p : patterns) {
        if (!text.empty()) text += ", ";
        text += p;
    }
    return text;
}

std::vector<std::string> splitMatchList(std::string_view text) {
    std::vector<std::string> patterns;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view piece = trimBlanks(text.substr(0, comma));
        if (!piece.empty()) patterns.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        // A trailing comma leaves an empty rest that the next pass drops, so "a, b," gives the two
        // patterns a and b.
        text.remove_prefix(comma + 1);
    }
    return patterns;
}

std::string trimTrailingBlanks(std::string_view text) {
    const std::size_t last = text.find_last_not_of(' ');
    return std::string(last == std::string_view::npos ? std::string_view{}
                                                      : text.substr(0, last + 1));
}

bool isFreeGameName(const config::Config& config, std::string_view name) {
    if (name.empty() || name == "Default") return false;
    return std::none_of(config.games.begin(), config.games.end(),
                        [&](const config::Profile& p) { return p.name == name; });
}

bool commitEditor(config::Config& config, int selected, std::optional<std::string_view> nameText,
                  std::optional<std::string_view> matchText) {
    if (!isGameSelected(config, selected)) return false;
    config::Profile& profile = config.games[selected - 1];
    if (nameText) {
        // Another game's name would make one of the two unreachable by name.
        const std::string name = trimTrailingBlanks(*nameText);
        if (name != profile.name && isFreeGameName(config, name)) profile.name = name;
    }
    if (matchText) profile.match = splitMatchList(*matchText);
    return true;
}

int duplicateProfile(config::Config& config, int selected) {
    // Taken by value before push_back, which may reallocate games and leave a reference into it
    // dangling.
    config::Profile copy = selectedProfileOf(config, selected);
    // A copy of the default profile starts with no executables.
    if (!isGameSelected(config, selected)) copy.match.clear();
    copy.name += " (copy)";
    config.games.push_back(std::move(copy));
    return static_cast<int>(config.games.size());
}

int removeProfile(config::Config& config, int selected) {
    if (!isGameSelected(config, selected)) return selected;
    config.games.erase(config.games.begin() + (selected - 1));
    // The game that moved up keeps the same selection; removing 3 of 3 gives 2, and removing the
    // only game gives 0.
    return std::min(selected, static_cast<int>(config.games.size()));
}

int addGame(config::Config& config, std::string_view name, std::string_view exe) {
    // Every setting comes from the default profile; only name and match list are replaced.
    config::Profile profile = config.defaults;
    profile.name = std::string(name);
    profile.match.clear();
    if (!exe.empty()) profile.match.emplace_back(exe);
    config.games.push_back(std::move(profile));
    return static_cast<int>(config.games.size());
}

std::vector<std::string> candidateLabels(const std::vector<hook::ProcessCandidate>& candidates) {
    std::vector<std::string> labels;
    labels.reserve(candidates.size());
    for (const hook::ProcessCandidate& c : candidates)
        labels.push_back(c.windows ? c.name + std::string(kWindowsMark) : c.name);
    return labels;
}

std::string programOfLabel(std::string_view label) {
    // Without the mark, find gives npos and the whole label is kept.
    return std::string(label.substr(0, label.find("  (")));
}

std::string gameNameForProgram(std::string_view program) {
    // The size test keeps a bare ".exe" whole; "Game.EXE" gives "Game".
    if (program.size() > 4 && toLower(std::string(program.substr(program.size() - 4))) == ".exe")
        program.remove_suffix(4);
    return std::string(program);
}

}  // namespace kestrelune::ui
