// The settings program's window as a user meets it, on the test's Xvfb with
// the software GPU: its pages look like their screenshots, a higher Xft.dpi
// makes it and its page larger, the clipboard works both ways with other
// clients, an edit is saved when it is closed at once, and it ends quietly
// when the display goes away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/config_file.h"
#include "tests/app/app_window_process.h"
#include "tests/app/x_test_client.h"
#include "tests/support/child_process.h"
#include "tests/support/png_read.h"
#include "tests/support/run_process.h"
#include "tests/support/test_env.h"
#include "tests/support/test_servers.h"
#include "tests/support/vkcube_run.h"

namespace kestrelune::test {
namespace {

using namespace std::chrono_literals;

class AppWindow : public ::testing::Test {
protected:
    void SetUp() override {
        XServer::shared();
        std::filesystem::remove_all(config::configPath().parent_path());
    }
};

TEST(AppWindowNoDisplay, SaysSoAndFails) {
    const ProcessResult r = runProcess({KESTRELUNE_APP}, {{"DISPLAY", std::nullopt}}, {}, 30);
    EXPECT_EQ(r.err, "kestrelune: can't open the display\n");
    EXPECT_EQ(r.exitCode, 1);
}

// How far the live window's pixels are from a page screenshot: the mean
// difference per channel and the number of channels off by more than a
// rounding or blending step.
struct Difference {
    double mean = 0;
    std::size_t large = 0;
};

Difference compare(const std::vector<std::uint8_t>& live, const PngImage& expected) {
    Difference d;
    for (std::size_t i = 0; i < live.size() && i < expected.rgba.size(); ++i) {
        const int step = std::abs(int(live[i]) - int(expected.rgba[i]));
        d.mean += step;
        if (step > 24) ++d.large;
    }
    d.mean /= static_cast<double>(live.size());
    return d;
}

TEST_F(AppWindow, EachLivePageLooksLikeItsScreenshot) {
    TempDir shots;
    const ProcessResult shot =
        runProcess({KESTRELUNE_APP}, {{"KESTRELUNE_SCREENSHOT", shots.path()}}, {}, 120);
    ASSERT_EQ(shot.exitCode, 0) << shot.err;

    AppProcess app;
    XTestClient x;
    const xcb_window_t w = app.shownWindow(x);
    ASSERT_NE(w, 0u);
    // Where the header's tabs are in the Home screenshot; no tab for Home
    // itself, which the window opens on.
    const struct {
        const char* page;
        std::optional<std::pair<int, int>> tab;
    } pages[] = {
        {"page-0.png", std::nullopt},
        {"page-1.png", std::pair{301, 27}},
        {"page-3.png", std::pair{480, 27}},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.page);
        if (p.tab) clickAt(p.tab->first, p.tab->second);
        // No hovered control: the screenshots have no pointer.
        pointerAway();
        std::string error;
        const std::optional<PngImage> expected = readStoredPng(shots.file(p.page), error);
        ASSERT_TRUE(expected) << error;
        int width = 0;
        int height = 0;
        Difference d;
        // The new page comes within a few frames; a busy software GPU makes
        // them slow.
        waitUntil(
            [&] {
                const std::vector<std::uint8_t> live = x.capture(w, width, height);
                if (live.size() != expected->rgba.size()) return false;
                d = compare(live, *expected);
                return d.mean < 2.0 && d.large < live.size() / 100;
            },
            10s);
        ASSERT_EQ(width, static_cast<int>(expected->width));
        ASSERT_EQ(height, static_cast<int>(expected->height));
        EXPECT_LT(d.mean, 2.0);
        EXPECT_LT(d.large, expected->rgba.size() / 100);
    }

    x.askToClose(w);
    EXPECT_EQ(app.wait(20s), 0);
    EXPECT_EQ(app.err(), "");
}

TEST_F(AppWindow, AHigherXftDpiScalesTheShownWindowItsMinimumAndItsPage) {
    TempDir shots;
    const ProcessResult shot =
        runProcess({KESTRELUNE_APP}, {{"KESTRELUNE_SCREENSHOT", shots.path()}}, {}, 120);
    ASSERT_EQ(shot.exitCode, 0) << shot.err;
    std::string error;
    const std::optional<PngImage> home = readStoredPng(shots.file("page-0.png"), error);
    ASSERT_TRUE(home) << error;

    XTestClient x;
    const std::string resources = "Xft.antialias:\t1\nXft.dpi:\t144\n";
    xcb_change_property(x.connection(), XCB_PROP_MODE_REPLACE, x.root(), XCB_ATOM_RESOURCE_MANAGER,
                        XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(resources.size()),
                        resources.data());
    x.flush();
    AppProcess app;
    const xcb_window_t w = app.shownWindow(x);
    xcb_delete_property(x.connection(), x.root(), XCB_ATOM_RESOURCE_MANAGER);
    x.flush();
    ASSERT_NE(w, 0u);
    pointerAway();
    std::this_thread::sleep_for(500ms);

    EXPECT_EQ(x.property(w, x.atom("_NET_WM_NAME")).bytes, "Kestrelune");
    EXPECT_EQ(x.property(w, XCB_ATOM_WM_CLASS).bytes, std::string("kestrelune\0Kestrelune\0", 22));
    EXPECT_EQ(x.property(w, x.atom("_NET_WM_PID")).values(),
              std::vector<std::uint32_t>{static_cast<std::uint32_t>(app.pid())});
    EXPECT_EQ(x.property(w, x.atom("_NET_WM_ICON")).values().size(), 21510u);
    const std::vector<std::uint32_t> hints = x.property(w, XCB_ATOM_WM_NORMAL_HINTS).values();
    ASSERT_EQ(hints.size(), 18u);
    EXPECT_EQ(hints[5], 1440u);
    EXPECT_EQ(hints[6], 960u);

    int width = 0;
    int height = 0;
    const std::vector<std::uint8_t> live = x.capture(w, width, height);
    ASSERT_EQ(width, 1770);
    ASSERT_EQ(height, 1200);
    // The page is drawn at the scale too: points of the Home screenshot are
    // found one and a half times as far from the corner.
    const struct {
        const char* what;
        int x, y;
    } points[] = {
        {"the Start control", 1056, 258},
        {"the Home tab", 185, 27},
        {"the hero card", 700, 330},
        {"the Running games card", 40, 420},
    };
    for (const auto& p : points) {
        SCOPED_TRACE(p.what);
        const std::size_t at = (static_cast<std::size_t>(p.y) * home->width + p.x) * 4;
        const std::size_t scaled =
            (static_cast<std::size_t>(p.y * 3 / 2) * static_cast<std::size_t>(width) +
             p.x * 3 / 2) *
            4;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(live[scaled + c], home->rgba[at + c], 24) << "channel " << c;
    }

    x.askToClose(w);
    EXPECT_EQ(app.wait(20s), 0);
    EXPECT_EQ(app.err(), "");
}

TEST_F(AppWindow, TheLaunchOptionIsCopiedOutAndAGamesNameIsPastedIn) {
    AppProcess app;
    XTestClient x;
    const xcb_window_t w = app.shownWindow(x);
    ASSERT_NE(w, 0u);
    const auto xdotool = [](const std::vector<std::string>& args) {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        const ProcessResult r = runProcess(argv);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::this_thread::sleep_for(300ms);
    };

    // The Games page, scrolled with the wheel down to its launch option.
    clickAt(301, 27);
    xdotool({"mousemove", "700", "500", "click", "--repeat", "30", "5"});
    clickAt(579, 712);
    std::this_thread::sleep_for(300ms);
    XTestClient::Property copied;
    xcb_atom_t answered = 0;
    ASSERT_TRUE(
        x.convertClipboard(x.atom("UTF8_STRING"), x.atom("PASTE_HERE"), answered, copied, 3000));
    EXPECT_EQ(copied.bytes, "KESTRELUNE=1 %command%");

    // Back up; a new game named from another client's clipboard, its
    // executable typed with Shift.
    xdotool({"mousemove", "700", "500", "click", "--repeat", "30", "4"});
    clickAt(86, 239);  // Add game
    std::this_thread::sleep_for(500ms);
    clickAt(589, 369);  // the name field
    std::this_thread::sleep_for(300ms);
    // An owner that never answers: the paste gives up, the window goes on.
    x.ownClipboard();
    xdotool({"key", "ctrl+v"});
    std::this_thread::sleep_for(1s);
    std::thread owner([&] { x.serveClipboard("Elden Ring", 3000); });
    xdotool({"key", "ctrl+v"});
    clickAt(589, 414);  // the executable field
    std::this_thread::sleep_for(300ms);
    xdotool({"type", "EldenRing.exe"});
    owner.join();
    clickAt(384, 505);  // Add
    std::this_thread::sleep_for(300ms);

    x.askToClose(w);
    EXPECT_EQ(app.wait(20s), 0);
    EXPECT_EQ(app.err(), "");
    const std::string saved = readFile(config::configPath().string());
    EXPECT_NE(saved.find("name = \"Elden Ring\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"EldenRing.exe\""), std::string::npos) << saved;
}

TEST_F(AppWindow, ClosingRightAfterAnEditSavesIt) {
    AppProcess app;
    XTestClient x;
    const xcb_window_t w = app.shownWindow(x);
    ASSERT_NE(w, 0u);
    clickAt(568, 244);  // the countdown's "+"
    std::this_thread::sleep_for(150ms);
    x.askToClose(w);
    EXPECT_EQ(app.wait(20s), 0);
    EXPECT_EQ(app.err(), "");
    EXPECT_NE(readFile(config::configPath().string()).find("hook_delay = 11"), std::string::npos)
        << readFile(config::configPath().string());
}

TEST_F(AppWindow, ADisplayThatGoesAwayEndsTheProgramQuietly) {
    // A server of this case's own: the shared one must live on.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ChildProcess server([&] {
        ::close(fds[0]);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 2);
        execOrExit({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                    "-nolisten", "tcp"});
    });
    ::close(fds[1]);
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    ASSERT_FALSE(number.empty());

    AppProcess app({{"DISPLAY", ":" + number}});
    std::this_thread::sleep_for(4s);
    ASSERT_FALSE(app.wait(0ms)) << app.err();
    ::kill(server.pid(), SIGKILL);
    EXPECT_EQ(app.wait(20s), 0);
    EXPECT_EQ(app.err(), "");
}

}  // namespace
}  // namespace kestrelune::test
