// Screenshot mode run as the program itself on the software GPU, and the
// GPUs page drawn from the real app state.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "app/pages/gpus_page.h"
#include "app/state/app_state.h"
#include "tests/app/headless_ui.h"
#include "tests/support/child_process.h"
#include "tests/support/hook_status_files.h"
#include "tests/support/png_read.h"
#include "tests/support/run_process.h"
#include "tests/support/test_env.h"

namespace kestrelune::ui {
namespace {

namespace fs = std::filesystem;
using test::runProcess;
using test::TempDir;

// The five page files a screenshot run must leave, in the order the first test walks them: the
// first four follow the navigation from left to right, and the game variant comes last so it can
// be compared against page-1.png.
const char* const kPages[] = {"page-0.png", "page-1.png", "page-2.png", "page-3.png",
                              "page-1-game.png"};

// Runs the built app with DISPLAY removed and the output directory, config path and optional size
// given through the environment; with no size given the first test gets 1180 by 800 images.
test::ProcessResult runScreenshots(const std::string& dir, const std::string& config,
                                   std::optional<std::string> size = std::nullopt) {
    return runProcess({KESTRELUNE_APP}, {{"DISPLAY", std::nullopt},
                                         {"KESTRELUNE_SCREENSHOT", dir},
                                         {"KESTRELUNE_CONFIG", config},
                                         {"KESTRELUNE_SCREENSHOT_SIZE", size}});
}

struct Rgb {
    int r, g, b;
};

// Pixels are stored row by row, four bytes each, so pixel (2, 4) of a 1180-wide image starts at
// byte (4 * 1180 + 2) * 4 = 18888; alpha is ignored and x, y must lie inside the image.
Rgb pixel(const test::PngImage& image, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 4;
    return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2]};
}

// Each channel is compared on its own: {15, 24, 53} is near {13, 26, 51} at the default tolerance
// of 2, but {16, 26, 51} is not.
bool near(Rgb a, Rgb b, int tolerance = 2) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

// The left edge of the highlighted navigation entry: the first accent pixel
// (cyan to green) along a row through the entries.
int highlightedEntryX(const test::PngImage& image) {
    // Scans row 16 from x = 150 to 799 and returns the first pixel with the accent thresholds; -1
    // means none was found, which the caller rejects by asserting a positive result.
    for (std::uint32_t x = 150; x < 800; ++x) {
        const Rgb p = pixel(image, x, 16);
        if (p.g > 180 && p.b > 120 && p.r < 80) return static_cast<int>(x);
    }
    return -1;
}

// A read failure is recorded but not fatal; a default-constructed image comes back so the calling
// test keeps running and its size checks report the problem.
test::PngImage readPng(const std::string& path) {
    std::string error;
    std::optional<test::PngImage> image = test::readStoredPng(path, error);
    if (!image) {
        ADD_FAILURE() << path << ": " << error;
        return {};
    }
    return *image;
}

TEST(Screenshots, EveryPageAtTheDefaultSizeWithoutADisplayOrAConfigFile) {
    TempDir tmp;
    const std::string dir = tmp.file("shots/new");  // missing: created with its parent
    const std::string config = tmp.file("cfg/config.toml");
    // No config file exists beforehand, and the checks below require the run to create neither
    // config.toml nor its cfg directory.
    const test::ProcessResult r = runScreenshots(dir, config);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(config));
    EXPECT_FALSE(fs::exists(tmp.file("cfg")));

    // Starts below any real position, so the first page's positive X always passes the increasing
    // check.
    int previousNavX = -1;
    for (const char* name : kPages) {
        SCOPED_TRACE(name);
        const test::PngImage image = readPng(dir + "/" + name);
        ASSERT_EQ(image.width, 1180u);
        ASSERT_EQ(image.height, 800u);
        // Header band at its left edge, page background, footer band, the
        // lines between them.
        EXPECT_TRUE(near(pixel(image, 2, 4), {13, 26, 51}));
        EXPECT_TRUE(near(pixel(image, 1177, 4), {10, 22, 48}));
        EXPECT_TRUE(near(pixel(image, 600, 61), {29, 45, 79}));
        EXPECT_TRUE(near(pixel(image, 1170, 700), {10, 18, 34}));
        EXPECT_TRUE(near(pixel(image, 1170, 795), {8, 16, 31}));
        // The highlighted entry moves right from Home to Settings.
        const int navX = highlightedEntryX(image);
        EXPECT_GT(navX, 0);
        // page-1-game shows the Games page too, so its highlight must sit exactly where page-1's
        // does; it is also kept out of previousNavX so it cannot break the left-to-right order of
        // the others.
        if (std::string(name) == "page-1-game.png") {
            EXPECT_EQ(navX, highlightedEntryX(readPng(dir + "/page-1.png")));
        } else {
            EXPECT_GT(navX, previousNavX);
            previousNavX = navX;
        }
    }

    // The GPUs page holds a card (the GPU table) on the card background,
    // with a row of text under its header row.
    const test::PngImage gpus = readPng(dir + "/page-2.png");
    // Walks column 40 down from y = 62, just under the header line sampled at 61, and stops at the
    // first pixel of the card background colour.
    int cardTop = -1;
    for (std::uint32_t y = 62; y < 700 && cardTop < 0; ++y) {
        if (near(pixel(gpus, 40, y), {17, 28, 51})) cardTop = static_cast<int>(y);
    }
    ASSERT_GT(cardTop, 0);
    bool rowText = false;
    // Looks in the 24 rows starting 26 below the card top, x from 50 to 199, for any pixel with
    // red above 150, taken as light text in the first row under the table header.
    for (std::uint32_t y = cardTop + 26; y < static_cast<std::uint32_t>(cardTop) + 50; ++y) {
        for (std::uint32_t x = 50; x < 200; ++x)
            rowText = rowText || pixel(gpus, x, y).r > 150;
    }
    EXPECT_TRUE(rowText);
}

TEST(Screenshots, SizeOptionAndItsErrors) {
    TempDir tmp;
    // Only a width is given; the height stays at the default 800, as the checks below show.
    const test::ProcessResult half = runScreenshots(tmp.file("half"), tmp.file("c.toml"), "640");
    ASSERT_EQ(half.exitCode, 0) << half.err;
    const test::PngImage image = readPng(tmp.file("half/page-2.png"));
    EXPECT_EQ(image.width, 640u);
    EXPECT_EQ(image.height, 800u);

    // A zero width, a negative height and an oversized width must each end with exit code 1 and
    // the size message, and the output directory must not exist afterwards, so the size is checked
    // before anything is written.
    for (const char* bad : {"0x100", "100x-1", "20000x10"}) {
        const test::ProcessResult r = runScreenshots(tmp.file("bad"), tmp.file("c.toml"), bad);
        EXPECT_EQ(r.exitCode, 1) << bad;
        EXPECT_EQ(r.err.rfind("kestrelune: screenshot size ", 0), 0u) << r.err;
        EXPECT_FALSE(fs::exists(tmp.file("bad"))) << bad;
    }
}

TEST(Screenshots, UnwritableOutputEndsWithAMessage) {
    TempDir tmp;
    test::writeFile(tmp.file("file"), "not a directory");
    // The would-be parent of the output directory is a regular file, so the directory cannot be
    // made; the message must carry the program prefix and name the path.
    const test::ProcessResult underFile = runScreenshots(tmp.file("file/shots"), tmp.file("c"));
    EXPECT_EQ(underFile.exitCode, 1);
    EXPECT_EQ(underFile.err.rfind("kestrelune: ", 0), 0u) << underFile.err;
    EXPECT_NE(underFile.err.find("file/shots"), std::string::npos) << underFile.err;

    // A page file that cannot be written: a directory holds its name.
    fs::create_directories(tmp.file("taken/page-0.png"));
    const test::ProcessResult taken = runScreenshots(tmp.file("taken"), tmp.file("c"));
    EXPECT_EQ(taken.exitCode, 1);
    // The whole of stderr must be this one line, so the run stops at the first page it cannot
    // write.
    EXPECT_EQ(taken.err, "kestrelune: cannot write " + tmp.file("taken/page-0.png") + "\n");
}

// The accent colour of a primary button or of the highlighted navigation.
bool accent(Rgb p) {
    // The same thresholds highlightedEntryX uses: green above 180, blue above 120 and red below
    // 80.
    return p.g > 180 && p.b > 120 && p.r < 80;
}

TEST(Screenshots, HomeListsTheRunningGamesAndGamesShowsTheFirstGame) {
    TempDir tmp;
    const std::string config = tmp.file("config.toml");
    // Two profiles: one matching eldenring.exe, and one whose name is longer than the Games list
    // column.
    test::writeFile(config,
                    "[[game]]\nname = \"Elden Ring\"\nmatch = [\"eldenring.exe\"]\n"
                    "[[game]]\nname = \"A game whose name is far too long to fit in the list "
                    "column of the Games page\"\n");
    // Two live processes supply real pids for the hook status files; sleeping 60 seconds keeps
    // both alive for the whole screenshot run.
    test::ChildProcess idle(std::vector<std::string>{"sleep", "60"});
    test::ChildProcess hooked(std::vector<std::string>{"sleep", "60"});
    // The idle process gets a status with only a process name, the hooked one a full active status
    // naming the profile, resolution and frame rates.
    test::writeStatus(idle.pid(), "alpha.exe");
    hook::HookStatus fast;
    fast.process = "zeta.exe";
    fast.active = true;
    fast.profile = "Elden Ring";
    fast.width = 1920;
    fast.height = 1080;
    fast.fps = 60;
    fast.outputFps = 144;
    test::writeStatus(hooked.pid(), fast);
    const test::ProcessResult r = runScreenshots(tmp.file("shots"), config);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    // Home: below the hero card, the hooked game's green state text comes in
    // a row above the idle game's Hook button, whatever their names' order.
    const test::PngImage home = readPng(tmp.file("shots/page-0.png"));
    // The first accent pixel in columns 1000 to 1129 from y = 375 down is taken as the idle game's
    // Hook button.
    int hookButtonY = -1;
    for (std::uint32_t y = 375; y < 700 && hookButtonY < 0; ++y)
        for (std::uint32_t x = 1000; x < 1130 && hookButtonY < 0; ++x)
            if (accent(pixel(home, x, y))) hookButtonY = static_cast<int>(y);
    ASSERT_GT(hookButtonY, 0);
    // The first pixel within 40 per channel of the green state colour in columns 600 to 999 is
    // taken as the hooked game's state text.
    int stateTextY = -1;
    for (std::uint32_t y = 375; y < 700 && stateTextY < 0; ++y)
        for (std::uint32_t x = 600; x < 1000 && stateTextY < 0; ++x)
            if (near(pixel(home, x, y), {110, 231, 183}, 40)) stateTextY = static_cast<int>(y);
    ASSERT_GT(stateTextY, 0);
    // The state text must start more than 20 pixels above the button, putting the hooked game's
    // row first.
    EXPECT_LT(stateTextY + 20, hookButtonY);

    // Games: the list's highlight sits on Default for page-1 and on the
    // first game for page-1-game, whose editor opens with the Game card.
    const test::PngImage games = readPng(tmp.file("shots/page-1.png"));
    const test::PngImage first = readPng(tmp.file("shots/page-1-game.png"));
    // A pixel at x = 290 that differs from this list background by more than 6 in any channel
    // counts as highlighted.
    const Rgb listBg = {13, 24, 48};
    const auto highlighted = [&](const test::PngImage& image, std::uint32_t y) {
        return !near(pixel(image, 290, y), listBg, 6);
    };
    // Rows 176 and 200 are the Default entry and the first game; for page-1-game the row at 224,
    // the next entry down, must stay plain.
    EXPECT_TRUE(highlighted(games, 176));
    EXPECT_FALSE(highlighted(games, 200));
    EXPECT_FALSE(highlighted(first, 176));
    EXPECT_TRUE(highlighted(first, 200));
    EXPECT_FALSE(highlighted(first, 224));
    // The status files for both pids are removed at the end of the test.
    hook::removeHookFiles(idle.pid());
    hook::removeHookFiles(hooked.pid());
}

TEST(GpusPageOnThisMachine, ShowsTheSoftwareGpusRow) {
    test::HeadlessUi ui;
    // AppState built with a null argument enumerates the GPUs itself; an empty list fails here
    // with gpuError as the reason.
    AppState state(nullptr);
    ASSERT_FALSE(state.gpus.empty()) << state.gpuError;
    std::string shown;
    // Two frames are drawn and only the text of the second is checked.
    for (int frame = 0; frame < 2; ++frame)
        shown = ui.frame([&] { drawGpusPage(state.gpus, state.gpuError); });
    EXPECT_NE(shown.find("llvmpipe"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Software"), std::string::npos) << shown;
    EXPECT_NE(shown.find("CPU"), std::string::npos) << shown;
}

TEST(AppStateEditor, FilledFromTheSelectedProfile) {
    TempDir tmp;
    const std::string config = tmp.file("config.toml");
    // A 200-character game name and a match list whose middle entry is empty.
    test::writeFile(config, "[[game]]\nname = \"" + std::string(200, 'G') +
                                "\"\nmatch = [\"a.exe\", \"\", \"c\"]\n");
    test::ScopedEnv path("KESTRELUNE_CONFIG", config);
    AppState state(nullptr);
    ASSERT_EQ(state.configError, "");
    ASSERT_EQ(state.config.games.size(), 1u);
    // 0 selects Default and 1 the only game; 2, past the end, and -1 both fall back to Default
    // with an empty match list; the name buffer keeps 127 of the 200 characters, and the matches
    // are joined with ", ", the empty one included.
    const struct {
        int selected;
        std::string name, match;
    } cases[] = {
        {0, "Default", ""},
        {1, std::string(127, 'G'), "a.exe, , c"},
        {2, "Default", ""},
        {-1, "Default", ""},
    };
    for (const auto& c : cases) {
        state.selectedProfile = c.selected;
        state.loadProfileEditor();
        // data() compares the buffer as a C string, up to its terminator.
        EXPECT_EQ(state.nameBuf.data(), c.name) << c.selected;
        EXPECT_EQ(state.matchBuf.data(), c.match) << c.selected;
    }
}

}  // namespace
}  // namespace kestrelune::ui
