/*
 * Checks the configuration model: its defaults, its option tables and their key and value lookups,
 * and how Config::profileFor picks a profile for a program. Profiles are built with the local game
 * helper and pushed into Config::games. Each test then compares the address of the returned
 * Profile with an element of games or with Config::defaults, so a returned copy would fail these
 * tests just as a wrong choice would.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/config.h"

namespace kestrelune::config {
namespace {

// Builds a profile with only a name and match patterns set, so every other field keeps the
// defaults checked in the first test.
Profile game(const std::string& name, std::vector<std::string> match) {
    Profile p;
    p.name = name;
    // The vector is taken by value, so it is moved into the profile rather than copied a second
    // time.
    p.match = std::move(match);
    return p;
}

// A default-constructed Config has no games, so these values are all a program can fall back to.
// Comparing doubles with EXPECT_EQ works because 1.0, 0.5 and 0.0 are exact in binary.
TEST(ConfigModel, NewConfigHoldsTheDocumentedDefaults) {
    const Config c;
    EXPECT_EQ(c.hookMode, 0);
    EXPECT_EQ(c.hookDelay, 10);
    EXPECT_TRUE(c.games.empty());
    const Profile& p = c.defaults;
    EXPECT_EQ(p.name, "Default");
    EXPECT_TRUE(p.match.empty());
    EXPECT_TRUE(p.frameGen);
    EXPECT_EQ(p.multiplier, 2);
    EXPECT_EQ(p.flowScale, 1.0);
    EXPECT_FALSE(p.performanceMode);
    EXPECT_FALSE(p.hdr);
    EXPECT_EQ(p.presentMode, kPresentFifo);
    EXPECT_FALSE(p.adaptive);
    EXPECT_EQ(p.maxMultiplier, 6);
    EXPECT_EQ(p.minBaseFps, 0.0);
    EXPECT_EQ(p.frameGenGpu, "");
    EXPECT_EQ(p.reportGpu, "");
    EXPECT_FALSE(p.displayOnFrameGenGpu);
    EXPECT_EQ(p.scaling, kScalingOff);
    EXPECT_EQ(p.renderScale, 1.0);
    EXPECT_EQ(p.sharpness, 0.5);
    EXPECT_TRUE(p.fullscreenOnHook);
}

TEST(ConfigModel, OptionTablesAndTheirLookups) {
    const char* presentKeys[] = {"fifo", "fifo_relaxed", "mailbox", "immediate"};
    const char* presentLabels[] = {"V-Sync (FIFO)", "Adaptive V-Sync (FIFO relaxed)",
                                   "Mailbox (low latency, no tearing)",
                                   "Immediate (tearing allowed)"};
    // Entry i of each table carries value i, so the tables can be checked and looked up by
    // position.
    ASSERT_EQ(presentModeOptions.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(presentModeOptions[i].value, i);
        EXPECT_STREQ(presentModeOptions[i].key, presentKeys[i]);
        EXPECT_STREQ(presentModeOptions[i].label, presentLabels[i]);
    }
    const char* scalingKeys[] = {"off", "fsr1", "integer", "nearest", "bilinear"};
    const char* scalingLabels[] = {"Off", "AMD FSR 1", "Integer", "Nearest neighbor", "Bilinear"};
    ASSERT_EQ(scalingOptions.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(scalingOptions[i].value, i);
        EXPECT_STREQ(scalingOptions[i].key, scalingKeys[i]);
        EXPECT_STREQ(scalingOptions[i].label, scalingLabels[i]);
    }
    EXPECT_STREQ(optionKey(scalingOptions, 4), "bilinear");
    // 5 is one past the last of the five scaling values, and -1 below is under the first. A value
    // outside a table gives "?" rather than failing.
    EXPECT_STREQ(optionKey(scalingOptions, 5), "?");
    EXPECT_STREQ(optionKey(presentModeOptions, -1), "?");
    EXPECT_EQ(optionValue(presentModeOptions, "mailbox"), 2);
    // optionValue compares keys case-sensitively, so the label-like spelling finds nothing.
    EXPECT_EQ(optionValue(presentModeOptions, "Mailbox"), std::nullopt);
    EXPECT_EQ(optionValue(scalingOptions, "nis"), std::nullopt);  // a reader-only alias
}

// Each case uses a fresh Config with one game and a single pattern, so a match shows up as
// profileFor returning games[0] instead of defaults. The pattern must equal the whole program name
// apart from ASCII letter case. A trailing space, or a missing prefix or suffix, defeats it. An
// empty pattern matches nothing, not even an empty program.
TEST(MatchesProgram, WholeNameIgnoringAsciiCaseOnly) {
    const struct {
        const char* pattern;
        const char* program;
        bool matches;
    } cases[] = {
        {"game.exe", "Game.EXE", true},
        {"GAME.exe", "Game.EXE", true},
        {"game", "Game.EXE", false},
        {"game.exe ", "Game.EXE", false},
        {"ame.exe", "Game.EXE", false},
        {"", "", false},
        {"", "x", false},
        {"\xC3\x84.exe", "\xC3\xA4.exe", false},  // no case folding beyond ASCII
    };
    for (const auto& c : cases) {
        Config config;
        config.games.push_back(game("G", {c.pattern}));
        // A null request leaves the choice to pattern matching alone.
        const Profile& chosen = config.profileFor(c.program, nullptr);
        EXPECT_EQ(&chosen == &config.games[0], c.matches)
            << "pattern '" << c.pattern << "' program '" << c.program << "'";
    }
}

// A requested name is looked up only among games, exactly and case-sensitively, and the first game
// with that name wins. Without a usable request, the first game whose patterns match wins, which
// is why Twin beats Late even though Late also matches through its second pattern. Otherwise the
// result is defaults.
TEST(ProfileFor, RequestedNameThenMatchThenDefaults) {
    Config config;
    config.games.push_back(game("First", {"other.exe"}));
    config.games.push_back(game("Twin", {"game.exe"}));
    config.games.push_back(game("Twin", {"game.exe"}));
    config.games.push_back(game("Late", {"zzz", "GAME.EXE"}));
    // Addresses are taken only after all pushes, because a later push_back may reallocate games
    // and leave earlier pointers dangling.
    const Profile* first = &config.games[0];
    const Profile* twin = &config.games[1];
    const Profile* defaults = &config.defaults;

    const struct {
        const char* program;
        const char* requested;
        const Profile* expected;
    } cases[] = {
        {"Game.exe", "First", first},      // a request beats the match
        {"Game.exe", "Twin", twin},        // first of two equal names
        {"Game.exe", "first", twin},       // names are case-sensitive
        {"Game.exe", "Default", twin},     // defaults is never found by name
        {"Game.exe", "auto", twin},        // "auto" has no meaning here
        {"Game.exe", "", twin},            // empty and absent: no request
        {"Game.exe", nullptr, twin},       // first of the matching profiles
        {"unknown", nullptr, defaults},    //
        {"unknown", "nothing", defaults},  //
        {"", nullptr, defaults},           // an empty program matches nothing
        {"", "Late", &config.games[3]},    // but a request still works
        {"OTHER.EXE", nullptr, first},     //
    };
    for (const auto& c : cases)
        EXPECT_EQ(&config.profileFor(c.program, c.requested), c.expected)
            << c.program << " / " << (c.requested ? c.requested : "(null)");
}

// With no games, neither a request, even for "Default", nor matching can find anything, so each
// call returns defaults.
TEST(ProfileFor, NoGamesGivesDefaultsForEverything) {
    const Config config;
    for (const char* requested : {static_cast<const char*>(nullptr), "", "Default", "x"})
        EXPECT_EQ(&config.profileFor("game.exe", requested), &config.defaults);
}

}  // namespace
}  // namespace kestrelune::config
