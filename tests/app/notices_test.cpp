// The licence files that travel beside the programs, and the About card's
// promise that the notices file holds the licence of every component it
// credits.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/pages/settings_texts.h"
#include "tests/support/test_env.h"

namespace kestrelune::ui {
namespace {

// "Built with A, B, C and D, all under ..." gives A, B, C and D.
std::vector<std::string> creditedComponents(const std::string& credits) {
    const std::string head = "Built with ";
    const std::string tail = ", all under";
    if (credits.rfind(head, 0) != 0) return {};
    const std::size_t end = credits.find(tail);
    if (end == std::string::npos) return {};
    std::string list = credits.substr(head.size(), end - head.size());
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

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
    for (const auto& l : lines)
        if (l == line) return true;
    return false;
}

TEST(Notices, EveryComponentTheAboutCardCreditsHeadsASectionOfTheNoticesBesideThePrograms) {
    const std::vector<std::string> names = creditedComponents(kAboutCredits);
    ASSERT_GE(names.size(), 2u) << kAboutCredits;
    const std::string notices = test::readFile(std::string(PROGRAM_DIR) + "/NOTICES");
    ASSERT_FALSE(notices.empty()) << "no NOTICES in " << PROGRAM_DIR;
    const std::vector<std::string> lines = linesOf(notices);
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(name.empty());
        EXPECT_TRUE(hasLine(lines, name));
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
