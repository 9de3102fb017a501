// The licence files that travel beside the programs, and the About card's
// promise that the notices file holds the licence of every component it
// credits: under the licence the card names for it.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/pages/settings_texts.h"
#include "tests/support/test_env.h"

namespace kestrelune::ui {
namespace {

struct Credit {
    std::string component;
    std::string licence;  // as the About card names it
};

// "A, B and C" gives A, B and C.
std::vector<std::string> namesIn(std::string list) {
    const std::size_t lastAnd = list.rfind(" and ");
    if (lastAnd != std::string::npos) list.replace(lastAnd, 5, ", ");
    std::vector<std::string> names;
    for (std::size_t from = 0;;) {
        const std::size_t comma = list.find(", ", from);
        names.push_back(list.substr(from, comma - from));
        if (comma == std::string::npos) break;
        from = comma + 2;
    }
    return names;
}

// "Built with A and B, under the X, and C, under the Y. ..." gives A and B
// under X, C under Y. "all under the" counts as "under the", so that one
// licence claimed for every component reads as such. Empty when the first
// sentence has another shape.
std::vector<Credit> creditsIn(const std::string& text) {
    const std::string head = "Built with ";
    if (text.rfind(head, 0) != 0) return {};
    const std::string sentence = text.substr(head.size(), text.find(". ") - head.size());
    static const std::regex under(",\\s+(all\\s+)?under\\s+the\\s+");
    std::vector<std::string> parts(
        std::sregex_token_iterator(sentence.begin(), sentence.end(), under, -1), {});
    if (parts.size() < 2) return {};
    // Between two "under the": the licence of the names before, ", and ",
    // the names after.
    std::vector<Credit> credits;
    std::string names = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) {
        std::string licence = parts[i], next;
        if (i + 1 < parts.size()) {
            const std::size_t split = licence.find(", and ");
            if (split == std::string::npos) return {};
            next = licence.substr(split + 6);
            licence.resize(split);
        }
        for (const std::string& name : namesIn(names))
            credits.push_back({name, licence});
        names = next;
    }
    return credits;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool isSeparator(const std::string& line) {
    return line.rfind("====", 0) == 0;
}

// The lines of the section that `name` heads (its line right after a
// separator), up to the next separator; empty when no section has that head.
std::vector<std::string> sectionOf(const std::vector<std::string>& lines, const std::string& name) {
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i] != name || !isSeparator(lines[i - 1])) continue;
        std::vector<std::string> section;
        for (std::size_t j = i; j < lines.size() && !isSeparator(lines[j]); ++j)
            section.push_back(lines[j]);
        return section;
    }
    return {};
}

// The licence a section states: the first word of its first "License:" line
// (a section may go on with the licences of a few files of its component).
std::string statedLicence(const std::vector<std::string>& section) {
    const std::string key = "License: ";
    for (const std::string& line : section)
        if (line.rfind(key, 0) == 0)
            return line.substr(key.size(), line.find(' ', key.size()) - key.size());
    return {};
}

std::vector<std::string> noticesBesideThePrograms() {
    return linesOf(test::readFile(std::string(PROGRAM_DIR) + "/NOTICES"));
}

TEST(Notices, EveryComponentTheAboutCardCreditsHeadsASectionOfTheNoticesBesideThePrograms) {
    const std::vector<Credit> credits = creditsIn(kAboutCredits);
    ASSERT_GE(credits.size(), 2u) << kAboutCredits;
    const std::vector<std::string> lines = noticesBesideThePrograms();
    ASSERT_FALSE(lines.empty()) << "no NOTICES in " << PROGRAM_DIR;
    for (const Credit& credit : credits) {
        SCOPED_TRACE(credit.component);
        EXPECT_FALSE(credit.component.empty());
        EXPECT_FALSE(sectionOf(lines, credit.component).empty());
    }
}

TEST(Notices, TheAboutCardGivesEveryComponentTheLicenceItsNoticesSectionStates) {
    // The About card's names of licences and the identifiers the notices
    // give for them (Debian calls the MIT licence "Expat").
    const std::map<std::string, std::set<std::string>> identifiers = {
        {"MIT License", {"MIT", "Expat"}},
        {"Apache License 2.0", {"Apache-2.0"}},
    };
    const std::vector<Credit> credits = creditsIn(kAboutCredits);
    ASSERT_GE(credits.size(), 2u) << kAboutCredits;
    const std::vector<std::string> lines = noticesBesideThePrograms();
    ASSERT_FALSE(lines.empty()) << "no NOTICES in " << PROGRAM_DIR;
    for (const Credit& credit : credits) {
        SCOPED_TRACE(credit.component + " under the " + credit.licence);
        const auto known = identifiers.find(credit.licence);
        ASSERT_NE(known, identifiers.end()) << "a licence name the test does not know";
        const std::string stated = statedLicence(sectionOf(lines, credit.component));
        EXPECT_TRUE(known->second.count(stated)) << "the notices state \"" << stated << "\"";
    }
}

TEST(Notices, TheMitLicenceIsBesideThePrograms) {
    const std::vector<std::string> lines =
        linesOf(test::readFile(std::string(PROGRAM_DIR) + "/LICENSE"));
    ASSERT_FALSE(lines.empty()) << "no LICENSE in " << PROGRAM_DIR;
    EXPECT_EQ(lines.front(), "MIT License");
}

}  // namespace
}  // namespace kestrelune::ui
