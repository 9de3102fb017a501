// The Games page's edits as plain functions, and their round trip through
// config.toml.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "app/state/fixed_text.h"
#include "app/state/profile_editing.h"
#include "common/config_file.h"
#include "tests/support/test_env.h"

namespace kestrelune::ui {
namespace {

using Names = std::vector<std::string>;

// Builds a game profile with just a name and its executable list, leaving every other setting at
// its default.
config::Profile game(const std::string& name, Names match = {}) {
    config::Profile p;
    p.name = name;
    p.match = std::move(match);
    return p;
}

// Sets a non-default multiplier on the defaults so tests can see it carried into copies and new
// games; selections number the default profile 0 and the games from 1.
config::Config twoGames() {
    config::Config c;
    c.defaults.multiplier = 3;
    c.games = {game("Alpha", {"alpha.exe"}), game("Beta", {"beta"})};
    return c;
}

Names namesOf(const config::Config& c) {
    Names names;
    for (const config::Profile& p : c.games)
        names.push_back(p.name);
    return names;
}

// Typed names lose trailing spaces only; a result that is empty, "Default" or another game's exact
// name is refused and the old name kept.
TEST(ProfileEditor, RenamesAreRefusedOntoTakenOrEmptyNames) {
    const struct {
        const char* typed;
        const char* kept;
    } cases[] = {
        {"Gamma", "Gamma"},     {"Gamma   ", "Gamma"},  // trailing blanks go
        {"  Gamma", "  Gamma"},                         // leading blanks stay
        {"Gamma\t", "Gamma\t"},                         // only ' ' counts as a blank
        {"Beta", "Alpha"},                              // another game's name
        {"Beta  ", "Alpha"},                            // the same after trimming
        {"Default", "Alpha"},   {"Default ", "Alpha"}, {"", "Alpha"},
        {"    ", "Alpha"},      {"beta", "beta"},  // names compare exactly
    };
    for (const auto& c : cases) {
        config::Config config = twoGames();
        // The commit still succeeds when the name is refused, because the match list is applied
        // anyway.
        EXPECT_TRUE(commitEditor(config, 1, c.typed, "alpha.exe")) << c.typed;
        EXPECT_EQ(config.games[0].name, c.kept) << '"' << c.typed << '"';
        EXPECT_EQ(config.games[1].name, "Beta");
    }
}

// The match list is split at commas, each piece trimmed of spaces and empty pieces dropped, so "
// a.exe ,b ,, c.exe," keeps three names.
TEST(ProfileEditor, MatchListIsCutAtCommasWithoutBlanksOrEmptyPieces) {
    const struct {
        const char* typed;
        Names match;
    } cases[] = {
        {"a.exe", {"a.exe"}},
        {"  a.exe ,b ,, c.exe,", {"a.exe", "b", "c.exe"}},
        {"", {}},
        {" , ,", {}},
        {"x,x", {"x", "x"}},                       // duplicates stay
        {"two words, \tt", {"two words", "\tt"}},  // only ' ' is trimmed
    };
    for (const auto& c : cases) {
        config::Config config = twoGames();
        // Selection 2 is Beta, stored at games[1].
        commitEditor(config, 2, "Beta", c.typed);
        EXPECT_EQ(config.games[1].match, c.match) << '"' << c.typed << '"';
    }
}

// Selection 0, a negative one and one past the last game are all refused, and neither the games
// nor the defaults change.
TEST(ProfileEditor, OnlyAGameProfileTakesTheEditor) {
    for (int selected : {0, -1, 3}) {
        config::Config config = twoGames();
        EXPECT_FALSE(commitEditor(config, selected, "Renamed", "x")) << selected;
        EXPECT_EQ(namesOf(config), (Names{"Alpha", "Beta"}));
        EXPECT_TRUE(config.defaults.match.empty());
        EXPECT_EQ(config.defaults.name, "Default");
    }
}

// Finds the selection of a named game, preferring the one closest to `near` when names repeat;
// Twin sits at 2 and 4, so near 3 is a tie and goes to 2, and a missing or empty name gives 0.
TEST(ProfileEditor, ASelectionIsFoundAgainByName) {
    config::Config c;
    // Two of one name can only come from a hand edit.
    c.games = {game("Alpha"), game("Twin"), game("Beta"), game("Twin")};
    const struct {
        const char* name;
        int near;
        int expected;
    } cases[] = {
        {"Alpha", 3, 1}, {"Beta", 1, 3}, {"Twin", 1, 2},
        {"Twin", 4, 4},  {"Twin", 3, 2},  // a tie goes to the first
        {"Gone", 2, 0},  {"", 2, 0},
    };
    for (const auto& k : cases)
        EXPECT_EQ(selectionNamed(c, k.name, k.near), k.expected) << k.name << " near " << k.near;
}

TEST(ProfileEditor, DuplicateAndRemoveMoveTheSelection) {
    // Duplicate: the copy is appended and selected; a copy of the default
    // profile has no executables; names are not made unique.
    {
        config::Config config = twoGames();
        // The copy is appended, so the returned selection is the new game count; copying Alpha
        // again gives a second "Alpha (copy)".
        EXPECT_EQ(duplicateProfile(config, 1), 3);
        EXPECT_EQ(namesOf(config), (Names{"Alpha", "Beta", "Alpha (copy)"}));
        EXPECT_EQ(config.games[2].match, (Names{"alpha.exe"}));
        EXPECT_EQ(duplicateProfile(config, 1), 4);
        EXPECT_EQ(config.games[3].name, "Alpha (copy)");
        // Selection 0 and the out-of-range 9 both copy the default profile, carrying its
        // multiplier of 3 but no executables.
        for (int selected : {0, 9}) {
            const int copy = duplicateProfile(config, selected);
            EXPECT_EQ(config.games[copy - 1].name, "Default (copy)");
            EXPECT_TRUE(config.games[copy - 1].match.empty());
            EXPECT_EQ(config.games[copy - 1].multiplier, 3);
        }
    }
    // Remove: the next game takes the place, else the new last one, else
    // the default profile.
    const struct {
        int games, selected, after;
        Names left;
    } cases[] = {
        {3, 1, 1, {"B", "C"}}, {3, 2, 2, {"A", "C"}}, {3, 3, 2, {"A", "B"}},
        {1, 1, 0, {}},         {2, 0, 0, {"A", "B"}}, {2, 5, 5, {"A", "B"}},
    };
    for (const auto& c : cases) {
        config::Config config;
        for (int i = 0; i < c.games; ++i)
            config.games.push_back(game(std::string(1, static_cast<char>('A' + i))));
        EXPECT_EQ(removeProfile(config, c.selected), c.after) << c.games << " " << c.selected;
        EXPECT_EQ(namesOf(config), c.left);
    }
}

TEST(NewGameDialog, PickedProgramsAndTheNameTheyPropose) {
    // Each scanned process is a pid, a program name and whether it runs under Wine/Proton; only
    // that flag adds the label suffix.
    std::vector<hook::ProcessCandidate> scanned = {{10, "Game.EXE", true}, {11, "native", false}};
    const Names labels = candidateLabels(scanned);
    EXPECT_EQ(labels, (Names{"Game.EXE  (Wine/Proton)", "native"}));
    EXPECT_EQ(programOfLabel(labels[0]), "Game.EXE");
    EXPECT_EQ(programOfLabel(labels[1]), "native");
    // Only the trailing suffix is stripped, so parentheses inside the program name survive.
    EXPECT_EQ(programOfLabel("odd (name)  (Wine/Proton)"), "odd (name)");

    const struct {
        const char* program;
        const char* name;
    } cases[] = {
        {"eldenring.exe", "eldenring"}, {"Game.EXE", "Game"}, {"a.ExE", "a"}, {".exe", ".exe"},
        {"x.exe.exe", "x.exe"},         {"native", "native"}, {"exe", "exe"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gameNameForProgram(c.program), c.name) << c.program;
}

TEST(NewGameDialog, AddCopiesTheDefaultsUnderAFreeName) {
    config::Config config = twoGames();
    // Empty, "Default" and existing game names are taken; checks compare exactly, so "alpha" and
    // "Beta " are free.
    for (const char* taken : {"", "Default", "Alpha", "Beta"})
        EXPECT_FALSE(isFreeGameName(config, taken)) << taken;
    EXPECT_TRUE(isFreeGameName(config, "alpha"));
    EXPECT_TRUE(isFreeGameName(config, "Beta "));  // no trimming here

    // A new game starts from the defaults, so it has multiplier 3, and its selection is the new
    // count; an empty program gives an empty match list.
    EXPECT_EQ(addGame(config, "Gamma", "gamma.exe"), 3);
    EXPECT_EQ(config.games[2].match, (Names{"gamma.exe"}));
    EXPECT_EQ(config.games[2].multiplier, 3);
    EXPECT_EQ(addGame(config, "Delta", ""), 4);
    EXPECT_TRUE(config.games[3].match.empty());
}

TEST(ProfileEditor, EditsRoundTripThroughTheConfigFile) {
    test::TempDir tmp;
    const std::string path = tmp.file("config.toml");
    config::Config config = twoGames();
    // Traced: the rename trims to "Alpha Prime" and the match becomes alpha.exe and launcher.exe;
    // renaming Beta onto that is refused, Beta is copied to selection 3, and removing Alpha Prime
    // leaves Beta selected at 1.
    commitEditor(config, 1, "Alpha Prime  ", " alpha.exe , launcher.exe,,");
    commitEditor(config, 2, "Alpha Prime", "beta");  // refused: taken
    int selected = duplicateProfile(config, 2);
    selected = removeProfile(config, 1);
    EXPECT_EQ(selected, 1);
    // A 155-character name, longer than the 128-byte name buffer used below, checks that saving
    // keeps the full length.
    addGame(config, "Long " + std::string(150, 'n'), "long.exe");
    std::string error;
    ASSERT_TRUE(config::saveConfig(config, path, error)) << error;

    const config::Config back = config::loadConfig(path, error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(namesOf(back), (Names{"Beta", "Beta (copy)", "Long " + std::string(150, 'n')}));
    EXPECT_EQ(back.games[0].match, (Names{"beta"}));
    EXPECT_EQ(back.games[1].match, (Names{"beta"}));
    EXPECT_EQ(back.games[2].match, (Names{"long.exe"}));
    EXPECT_EQ(back.games[2].multiplier, 3);

    // What the editor shows of it, and what it writes back unchanged.
    std::array<char, 128> name{};
    std::array<char, 512> match{};
    copyCut(name, back.games[2].name);
    copyCut(match, joinMatchList(back.games[0].match));
    // A 128-byte buffer keeps 127 bytes plus the terminator.
    EXPECT_EQ(bufferText(name).size(), 127u);
    config::Config again = back;
    // Writing the buffers back into Beta renames it to the cut prefix, which differs from the long
    // game's full name and so is accepted, while joining and re-splitting the match list gives the
    // same list.
    commitEditor(again, 1, bufferText(name), bufferText(match));
    EXPECT_EQ(again.games[0].name, back.games[2].name.substr(0, 127));
    EXPECT_EQ(again.games[0].match, back.games[0].match);
}

// copyCut stores at most size minus one bytes and always ends with a terminator, so a short copy
// after a long one reads back only the short text.
TEST(FixedText, CutsKeepTheTerminatorAndReadsStayInside) {
    std::array<char, 8> buffer{};
    const struct {
        std::string text;
        std::string kept;
    } cases[] = {
        {"", ""},
        {"1234567", "1234567"},
        {"12345678", "1234567"},
        {std::string(300, 'x'), "xxxxxxx"},
    };
    for (const auto& c : cases) {
        // Filling with '#' makes any byte left past a missing terminator show up in the length
        // check.
        buffer.fill('#');
        copyCut(buffer, c.text);
        EXPECT_EQ(std::strlen(buffer.data()), c.kept.size());
        EXPECT_EQ(bufferText(buffer), c.kept);
    }
    copyCut(buffer, "long one");
    copyCut(buffer, "ab");
    EXPECT_STREQ(buffer.data(), "ab");
    // A writer that left no terminator: the last byte counts as one.
    buffer.fill('z');
    EXPECT_EQ(bufferText(buffer), "zzzzzzz");
}

// Cuts never split a multi-byte character: one whose bytes would not all fit before the terminator
// is dropped whole, so fewer than seven bytes may be kept.
TEST(FixedText, CutsFallBetweenCharacters) {
    std::array<char, 8> buffer{};
    const struct {
        std::string text;
        std::string kept;
    } cases[] = {
        {"abcdef\xC3\xA9", "abcdef"},         // é would need bytes 7 and 8
        {"abcde\xC3\xA9x", "abcde\xC3\xA9"},  // it fits whole
        {"ab\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE", "ab\xF0\x9F\x8E\xAE"},
        {"\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5", "\xE6\x97\xA5\xE6\x97\xA5"},
        {"abcdef\xFF\xFF", "abcdef\xFF"},  // a stray byte counts as one
    };
    for (const auto& c : cases) {
        copyCut(buffer, c.text);
        EXPECT_EQ(bufferText(buffer), c.kept) << c.text;
        // shownText gives the same cut text for the stored value as the buffer holds.
        EXPECT_EQ(shownText(buffer, c.text), c.kept) << c.text;
    }
}

// std::nullopt marks a field the user did not touch, so a 205-character name survives even though
// the name buffer could not hold it.
TEST(ProfileEditor, AFieldThatWasNotEditedKeepsItsValue) {
    config::Config config = twoGames();
    const std::string longName = "Long " + std::string(200, 'n');
    config.games[0].name = longName;
    config.games[0].match = {"a.exe", "b.exe"};
    EXPECT_TRUE(commitEditor(config, 1, std::nullopt, "c.exe"));
    EXPECT_EQ(config.games[0].name, longName);
    EXPECT_EQ(config.games[0].match, (Names{"c.exe"}));
    EXPECT_TRUE(commitEditor(config, 1, "Short", std::nullopt));
    EXPECT_EQ(config.games[0].name, "Short");
    EXPECT_EQ(config.games[0].match, (Names{"c.exe"}));
    // Even with nothing to write, the default profile selection is refused.
    EXPECT_FALSE(commitEditor(config, 0, std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace kestrelune::ui
