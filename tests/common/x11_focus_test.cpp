/*
 * Tests the lookup of the focused X11 window. The active window is read from _NET_ACTIVE_WINDOW on
 * the root, the pid comes from the X server rather than the window's own claim, the title from
 * _NET_WM_NAME or WM_NAME, and the class from the second part of WM_CLASS, with each failure
 * mapped to a fixed error text. Most cases run on a shared Xvfb with a fresh FakeWm that creates
 * windows and sets properties from this process, so the owning pid is the test's own. The
 * remote-client case runs a separate probe in its own network namespace. The last cases check the
 * atom and property helpers and that lookups leave no descriptors open.
 */
#include "common/x11_focus.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/fake_wm.h"
#include "tests/support/run_process.h"
#include "tests/support/test_env.h"
#include "tests/support/test_servers.h"

namespace kestrelune::focus {
namespace {

using test::FakeWm;
using test::ScopedEnv;
using test::XServer;

// The four bytes of a 32-bit value in this machine's byte order, the raw form in which format-32
// property data is set and compared here.
std::string word(uint32_t value) {
    return std::string(reinterpret_cast<const char*>(&value), 4);
}

// Each case with its own window manager on the program's Xvfb.
class X11Focus : public ::testing::Test {
protected:
    void SetUp() override {
        XServer::shared();
        wm = std::make_unique<FakeWm>();
    }

    // The lookup's answer as one comparable text.
    static std::string lookup() {
        // Folds the optional result into one string, the error text when it is empty, so each
        // expectation compares a whole answer.
        std::string error;
        const auto w = focusedX11Window(error);
        if (!w) return "error: " + error;
        return "pid=" + std::to_string(w->pid) + " title=" + w->title + " class=" + w->windowClass +
               " via=" + w->via;
    }

    std::unique_ptr<FakeWm> wm;
};

// An unset variable, a display number with no server behind it and an unparsable name all give the
// same error; the value is printed on failure.
TEST(X11FocusNoServer, EveryUnusableDisplayIsNoXServer) {
    for (const std::optional<std::string>& display :
         {std::optional<std::string>(), std::optional<std::string>(":4711"),
          std::optional<std::string>("not a display")}) {
        ScopedEnv env("DISPLAY", display);
        std::string error;
        EXPECT_FALSE(focusedX11Window(error));
        EXPECT_EQ(error, "no X server") << display.value_or("(unset)");
    }
}

TEST_F(X11Focus, AScreenTheServerDoesNotHaveGivesNoWindow) {
    // Current libxcb refuses such a connection itself; older ones connect and
    // leave the screen to us.
    ScopedEnv env("DISPLAY", XServer::shared().display() + ".3");
    const std::string answer = lookup();
    EXPECT_TRUE(answer == "error: no X screen" || answer == "error: no X server") << answer;
}

// A value of the wrong type and an 8-bit value shorter than a window id both read as not reported.
// An explicit None gets its own error, so only a well-formed property reaches the window.
TEST_F(X11Focus, WhatTheWindowManagerPublishesAsActiveWindow) {
    const std::string notReported =
        "error: the window manager does not report an active X11 window";
    EXPECT_EQ(lookup(), notReported);  // nothing published

    const xcb_window_t window = wm->createWindow();
    wm->setProperty(wm->root(), "_NET_ACTIVE_WINDOW", "CARDINAL", 32, word(window));
    EXPECT_EQ(lookup(), notReported) << "a value of the wrong type";
    wm->setProperty(wm->root(), "_NET_ACTIVE_WINDOW", "WINDOW", 8, "ab");
    EXPECT_EQ(lookup(), notReported) << "shorter than one window id";

    wm->setActiveWindow(XCB_WINDOW_NONE);
    EXPECT_EQ(lookup(), "error: no X11 window has focus (a Wayland window may be active)");

    wm->setActiveWindow(window);
    // The pid is this process because the FakeWm's connection lives here. No title or class was
    // set, so both are empty.
    EXPECT_EQ(lookup(), "pid=" + std::to_string(::getpid()) + " title= class= via=x11");
}

// The claimed pid 4242 loses to the server's answer, _NET_WM_NAME wins over WM_NAME, and only the
// class part of WM_CLASS is kept.
TEST_F(X11Focus, TheServersOwnerBeatsTheClaimedPid) {
    const xcb_window_t window = wm->createWindow();
    wm->setString(window, "_NET_WM_NAME", "UTF8_STRING", "Spiel \xE2\x80\x94 \xC3\x84");
    wm->setString(window, "WM_NAME", "STRING", "legacy name");
    wm->setString(window, "WM_CLASS", "STRING", std::string("game.exe\0Game.exe\0", 18));
    wm->setCardinal(window, "_NET_WM_PID", 4242);  // spoofed by the window's owner
    wm->setActiveWindow(window);
    EXPECT_EQ(lookup(), "pid=" + std::to_string(::getpid()) +
                            " title=Spiel \xE2\x80\x94 \xC3\x84 class=Game.exe via=x11");
    EXPECT_EQ(windowPidFromXRes(wm->connection(), window), ::getpid());
}

TEST_F(X11Focus, TitleFallsBackToWmNameAndIsCutAtTheReadLimit) {
    const xcb_window_t window = wm->createWindow();
    wm->setActiveWindow(window);
    wm->setString(window, "WM_NAME", "STRING", "legacy name");
    const std::string prefix = "pid=" + std::to_string(::getpid()) + " title=";

    // A _NET_WM_NAME that is missing, of type STRING or empty leaves the title to WM_NAME.
    EXPECT_EQ(lookup(), prefix + "legacy name class= via=x11") << "no _NET_WM_NAME";
    wm->setString(window, "_NET_WM_NAME", "STRING", "wrong type");
    EXPECT_EQ(lookup(), prefix + "legacy name class= via=x11") << "_NET_WM_NAME of type STRING";
    wm->setString(window, "_NET_WM_NAME", "UTF8_STRING", "");
    EXPECT_EQ(lookup(), prefix + "legacy name class= via=x11") << "empty _NET_WM_NAME";

    const std::string longTitle(20000, 'x');
    wm->setString(window, "_NET_WM_NAME", "UTF8_STRING", longTitle);
    // A 20000-character title comes back as its first 16384 characters.
    EXPECT_EQ(lookup(), prefix + longTitle.substr(0, 16384) + " class= via=x11");
}

// The class is what follows the first zero byte, with trailing zeros dropped. Without a zero byte
// the whole value is the class, and an empty class or an empty input gives an empty string.
TEST(WmClass, ClassPartOfEveryForm) {
    const struct {
        std::string raw, cls;
    } cases[] = {
        {std::string("inst\0Class\0", 11), "Class"},
        {std::string("inst\0Class", 10), "Class"},
        {std::string("inst\0Class\0\0\0", 13), "Class"},
        {"NoZeroByte", "NoZeroByte"},
        {std::string("inst\0", 5), ""},
        {std::string("\0Class\0", 7), "Class"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classFromWmClass(c.raw), c.cls) << c.cls;
}

TEST_F(X11Focus, ClassIsReadFromTheServer) {
    const xcb_window_t window = wm->createWindow();
    wm->setActiveWindow(window);
    const std::string prefix = "pid=" + std::to_string(::getpid()) + " title= class=";
    wm->setString(window, "WM_CLASS", "STRING", "NoZeroByte");
    EXPECT_EQ(lookup(), prefix + "NoZeroByte via=x11");
    wm->setString(window, "WM_CLASS", "STRING", std::string("instance\0", 9));
    EXPECT_EQ(lookup(), prefix + " via=x11");
}

TEST(X11FocusRemoteClient, ClaimedPidIsTheFallbackWhenTheServerCannotTell) {
    // The server knows no process for a client that came over TCP. The probe
    // starts an Xvfb that listens on TCP, so it runs where nobody else can
    // reach it: in a network namespace of its own.
    const auto r =
        test::runProcess({"unshare", "-n", "sh", "-c", "ip link set lo up || exit 77; exec \"$0\"",
                          FOCUS_FALLBACK_PROBE});
    // The shell exits with 77 when the loopback link cannot be raised, and stderr holds "unshare
    // failed" when the namespace itself cannot be made. Either means the namespace is unavailable,
    // so the case is skipped rather than failed.
    if (r.exitCode == 77 || r.err.find("unshare failed") != std::string::npos) {
        GTEST_SKIP() << "no private network namespace here: " << r.err;
    }
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string unknown = "error: cannot tell which process owns the focused window ";
    // A TCP client has server pid 0, so only a positive claimed pid is used. A missing, zero or
    // negative claim gives the error with the title quoted, and empty quotes when there is no
    // title.
    EXPECT_EQ(r.out,
              "server pid: 0\n"
              "no claim: " +
                  unknown +
                  "\"Remote game\"\n"
                  "claim 4242: pid=4242 title=Remote game\n"
                  "claim 0: " +
                  unknown +
                  "\"Remote game\"\n"
                  "claim -5: " +
                  unknown +
                  "\"Remote game\"\n"
                  "no title: " +
                  unknown + "\"\"\n");
}

// Interning the same name twice gives one atom, and a predefined name gives its fixed atom. A
// property is read as raw bytes; a wrong requested type or a missing property reads as empty.
TEST_F(X11Focus, AtomsAndPropertiesOnTheCallersConnection) {
    xcb_connection_t* c = wm->connection();
    const xcb_atom_t fresh = internAtom(c, "KESTRELUNE_TEST_FRESH_ATOM");
    EXPECT_NE(fresh, XCB_ATOM_NONE);
    EXPECT_EQ(internAtom(c, "KESTRELUNE_TEST_FRESH_ATOM"), fresh);
    EXPECT_EQ(internAtom(c, "CARDINAL"), XCB_ATOM_CARDINAL);

    const xcb_window_t window = wm->createWindow();
    wm->setCardinal(window, "KESTRELUNE_TEST_FRESH_ATOM", 7);
    EXPECT_EQ(windowProperty(c, window, fresh, XCB_ATOM_CARDINAL), word(7));
    EXPECT_EQ(windowProperty(c, window, fresh, XCB_ATOM_STRING), "") << "another type";
    EXPECT_EQ(windowProperty(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING), "") << "missing";
}

// The directory iterator's own descriptor is open during every count, so it cancels out when two
// counts are compared.
size_t openFileCount() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// Fifty rounds of a good display, a missing server, a bad name and a missing screen. A descriptor
// kept open on any of these paths would raise the final count.
TEST_F(X11Focus, RepeatedLookupsKeepNoConnectionOpen) {
    const xcb_window_t window = wm->createWindow();
    wm->setActiveWindow(window);
    const std::string good = XServer::shared().display();
    const size_t before = openFileCount();
    for (int i = 0; i < 50; ++i) {
        for (const char* display : {good.c_str(), ":4711", "not a display"}) {
            ScopedEnv env("DISPLAY", display);
            std::string error;
            (void)focusedX11Window(error);
        }
        ScopedEnv env("DISPLAY", good + ".3");
        std::string error;
        (void)focusedX11Window(error);
    }
    EXPECT_EQ(openFileCount(), before);
}

}  // namespace
}  // namespace kestrelune::focus
