// The style numbers at two scales and the font lookup.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <string>

#include "app/ui/font_file.h"
#include "app/ui/theme.h"
#include "tests/app/headless_ui.h"
#include "tests/support/test_env.h"

namespace kestrelune::ui {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::writeFile;

// Each row holds what appStyle must give at one scale: the 1.0 row is the base and the others are
// the base times the scale with the fraction dropped, so at 1.5 the border 1 becomes 1.5 and then
// 1, and the scrollbar 10 becomes 15.
TEST(Theme, StyleSizesScaleAndTruncate) {
    const struct {
        float scale;
        ImVec2 framePadding;
        float frameRounding;
        ImVec2 itemSpacing;
        float border;  // child, popup and frame borders
        float scrollbar;
        float tabRounding;
    } cases[] = {
        {1.0f, {12, 7}, 12, {10, 10}, 1, 10, 17},
        {1.5f, {18, 10}, 18, {15, 15}, 1, 15, 25},  // 10.5 and 25.5 truncate
        {2.0f, {24, 14}, 24, {20, 20}, 2, 20, 34},
        {3.0f, {36, 21}, 36, {30, 30}, 3, 30, 51},
    };
    for (const auto& c : cases) {
        const ImGuiStyle style = appStyle(c.scale);
        // Labels every failure below with the scale of its row, since all four rows run in one
        // test.
        SCOPED_TRACE(c.scale);
        EXPECT_EQ(style.FramePadding.x, c.framePadding.x);
        EXPECT_EQ(style.FramePadding.y, c.framePadding.y);
        EXPECT_EQ(style.FrameRounding, c.frameRounding);
        EXPECT_EQ(style.ItemSpacing.x, c.itemSpacing.x);
        EXPECT_EQ(style.ItemSpacing.y, c.itemSpacing.y);
        EXPECT_EQ(style.ChildBorderSize, c.border);
        EXPECT_EQ(style.PopupBorderSize, c.border);
        EXPECT_EQ(style.FrameBorderSize, c.border);
        // The window border and the window padding stay zero at every scale, unlike the child,
        // popup and frame borders.
        EXPECT_EQ(style.WindowBorderSize, 0.0f);
        EXPECT_EQ(style.ScrollbarSize, c.scrollbar);
        EXPECT_EQ(style.TabRounding, c.tabRounding);
        EXPECT_EQ(style.WindowPadding.x, 0.0f);
        // An alignment, not a size: never scaled.
        EXPECT_EQ(style.SelectableTextAlign.y, 0.5f);
    }
}

TEST(Theme, SelectionTintsAreFaintAndHoverIsFainterStill) {
    const ImGuiStyle style = appStyle(1.0f);
    // Colors are compared as packed 32-bit values, so each float channel is checked after ImGui
    // rounds it to a byte; the hover tint only needs a lower alpha than the selection tint.
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_Header]), 0x2EEED322u);
    EXPECT_LT(style.Colors[ImGuiCol_HeaderHovered].w, style.Colors[ImGuiCol_Header].w);
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_CheckMark]), 0xFF1C1504u);
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_WindowBg]), 0xFF22120Au);
}

TEST(Theme, SetUpGivesFontsAtTheScaledSize) {
    for (float scale : {1.0f, 1.5f}) {
        // Constructing the headless UI runs the set-up that fills the fontSize, regularFont and
        // boldFont checked below.
        test::HeadlessUi ui(scale);
        // The font size rounds where the style truncates: at 1.5 it is 15 × 1.5 = 22.5, which
        // roundf takes to 23, while the frame padding below is 12 × 1.5 = 18.
        EXPECT_EQ(fontSize, std::roundf(15.0f * scale));
        ASSERT_NE(regularFont, nullptr);
        ASSERT_NE(boldFont, nullptr);
        EXPECT_EQ(regularFont->FontSize, fontSize);
        EXPECT_EQ(boldFont->FontSize, fontSize);
        EXPECT_EQ(ImGui::GetIO().FontDefault, regularFont);
        // A null ini file name keeps ImGui from reading or writing its settings file.
        EXPECT_EQ(ImGui::GetIO().IniFilename, nullptr);
        EXPECT_EQ(ImGui::GetStyle().FramePadding.x, std::trunc(12.0f * scale));
    }
}

// A PATH that holds only a stand-in fc-match printing `answer`, or nothing
// at all (the shell that runs it is found by its full path).
class FontLookup : public ::testing::Test {
protected:
    // Writes an fc-match script into the PATH directory that prints the answer with no trailing
    // newline, and makes it executable so the font lookup can run it; calling it again overwrites
    // the previous answer.
    void useFcMatch(const char* answer) {
        const std::string script = bin_.file("fc-match");
        writeFile(script, std::string("#!/bin/sh\nprintf '%s' '") + answer + "'\n");
        ::chmod(script.c_str(), 0755);
    }
    // Creates a file of that name whose bytes are no font, so only the name and the file's
    // existence matter to the lookup.
    std::string font(const char* name) {
        const std::string path = files_.file(name);
        writeFile(path, "font bytes");
        return path;
    }

    TempDir bin_;
    TempDir files_;
    // Members are built in declaration order, so bin_ already exists when its path is made the
    // whole PATH.
    ScopedEnv path_{"PATH", bin_.path()};
};

TEST_F(FontLookup, FcMatchAnswerOrFirstExistingFallback) {
    const std::string ttf = font("Sans.ttf");
    const std::string otf = font("Sans.otf");
    const std::string bitmap = font("misc-fixed.pcf.gz");
    const std::string upper = font("SANS.TTF");
    const std::string fallback2 = font("fallback2.ttf");
    const std::string fallback4 = font("fallback4.ttf");
    const std::string missing = files_.file("missing.ttf");
    // The first existing fallback is the second entry, so every rejected fc-match answer must give
    // fallback2, and fallback4 shows that the search stops at the first hit rather than the last.
    const char* fallbacks[4] = {missing.c_str(), fallback2.c_str(), missing.c_str(),
                                fallback4.c_str()};

    const struct {
        const char* fcMatch;  // nullptr: no fc-match on the PATH
        std::string found;
    } cases[] = {
        {ttf.c_str(), ttf},
        {otf.c_str(), otf},
        {nullptr, fallback2},
        {bitmap.c_str(), fallback2},   // not TrueType
        {upper.c_str(), fallback2},    // the endings are case-sensitive
        {missing.c_str(), fallback2},  // a file that is not there
        {"", fallback2},
    };
    for (const auto& c : cases) {
        if (c.fcMatch) {
            useFcMatch(c.fcMatch);
        } else {
            // Deleting the script leaves no fc-match anywhere on the PATH.
            std::remove(bin_.file("fc-match").c_str());
        }
        EXPECT_EQ(findFontFile("sans-serif:weight=regular", fallbacks), c.found)
            << (c.fcMatch ? c.fcMatch : "(no fc-match)");
    }
}

TEST_F(FontLookup, NothingFoundGivesEmpty) {
    const std::string missing = files_.file("missing.ttf");
    // Every entry is missing or null and this test puts no fc-match on the PATH, so nothing can be
    // found.
    const char* fallbacks[4] = {missing.c_str(), missing.c_str(), missing.c_str(), nullptr};
    EXPECT_EQ(findFontFile("sans-serif", fallbacks), "");
}

TEST_F(FontLookup, FcMatchGetsThePatternQuoted) {
    // The stand-in answers with the pattern it was given.
    const std::string script = bin_.file("fc-match");
    const std::string named = font("sans-serif:weight=bold.ttf");
    // The script prints the fonts directory, a slash and its third argument, so the answer names
    // the font file only when the whole pattern, with its colon and equals sign, arrives as that
    // one argument.
    writeFile(script, "#!/bin/sh\nprintf '%s/%s' '" + files_.path() + "' \"$3\"\n");
    ::chmod(script.c_str(), 0755);
    // With no fallbacks, the result can only come from the fc-match answer.
    const char* none[4] = {nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(findFontFile("sans-serif:weight=bold.ttf", none), named);
}

TEST_F(FontLookup, FontFilesThatDoNotLoadFallBackToTheBuiltInFont) {
    // fc-match names a TrueType file that is no font, for both weights.
    useFcMatch(font("broken.ttf").c_str());
    test::HeadlessUi ui;  // builds the atlas: a bad file would stop the program here
    ASSERT_NE(regularFont, nullptr);
    // Both weights fail to load, so both globals point at the one built-in font, which is still
    // sized to fontSize.
    EXPECT_EQ(boldFont, regularFont);
    EXPECT_EQ(regularFont->FontSize, fontSize);
}

}  // namespace
}  // namespace kestrelune::ui
