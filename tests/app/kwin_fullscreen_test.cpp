// `kestrelune --fullscreen PID on|off`: through the KWin stand-in, and
// through the X11 fallback with a listener in the window manager's place.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/app/kwin_stand_in.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_wm.h"
#include "tests/support/run_process.h"
#include "tests/support/test_env.h"
#include "tests/support/test_servers.h"

namespace kestrelune::test {
namespace {

using Events = std::vector<std::string>;

// The script text the app is expected to hand KWin, with pid and state spliced in as literal
// JavaScript.
std::string fullscreenScript(const std::string& pid, const std::string& state) {
    return "for (const w of workspace.windowList()) {\n    if (w.pid === " + pid +
           " && w.normalWindow) w.fullScreen = " + state + ";\n}\n";
}

// Runs the app binary with the given environment overrides and no input, collecting exit code and
// output.
ProcessResult fullscreen(const std::string& pid, const std::string& state,
                         const std::map<std::string, std::optional<std::string>>& env = {}) {
    return runProcess({KESTRELUNE_APP, "--fullscreen", pid, state}, env, {}, 30);
}

class KwinFullscreen : public ::testing::Test {
protected:
    // Both shared servers exist before each test runs the app. scriptPath is where the app's
    // script file is expected and checked for removal.
    void SetUp() override {
        SessionBus::shared();
        XServer::shared();
        scriptPath = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/kestrelune-fullscreen.js";
    }
    std::string scriptPath;
};

// The sleeping child gives a pid that stays alive. The expected sequence unloads any leftover
// script, loads the file with mode 600, runs script 0, sees its effect and unloads it again. At
// least a second passes between load and the last unload, and the file is gone afterwards.
TEST_F(KwinFullscreen, ScriptIsLoadedRunAndUnloadedASecondLater) {
    ChildProcess game(std::vector<std::string>{"sleep", "60"});
    const std::string pid = std::to_string(game.pid());
    const struct {
        const char* state;
        const char* js;
    } cases[] = {{"on", "true"}, {"off", "false"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        KwinStandIn kwin("report");
        const ProcessResult r = fullscreen(pid, c.state);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_EQ(kwin.events(),
                  (Events{"unload kestrelune-fullscreen loaded=0",
                          "load kestrelune-fullscreen " + scriptPath + " id=0 mode=600", "run 0",
                          "fullscreen pid=" + pid + " on=" + c.js,
                          "unload kestrelune-fullscreen loaded=1"}))
            << kwin.diagnostics();
        EXPECT_EQ(kwin.script(0), fullscreenScript(pid, c.js));
        EXPECT_GE(kwin.lastTime("unload") - kwin.firstTime("load"), 1.0);
        EXPECT_FALSE(std::filesystem::exists(scriptPath));
    }
}

// The state word is case-sensitive ("ON" is refused), and pids that are zero, negative, empty or
// not wholly digits get the usage line. A dead pid gets its own message. In every case the exit
// code is 1 and KWin sees no call at all.
TEST_F(KwinFullscreen, AWrongPidOrStateWordOrAMissingProcessLeavesKWinAlone) {
    ChildProcess game(std::vector<std::string>{"sleep", "60"});
    const std::string live = std::to_string(game.pid());
    const std::string dead = std::to_string(deadPid());
    const std::string usage = "usage: kestrelune --fullscreen PID on|off\n";
    const struct {
        std::string pid;
        const char* state;
        std::string err;
    } cases[] = {
        {"0", "on", usage},     {"-1", "on", usage},
        {"junk", "on", usage},  {"12abc", "on", usage},
        {"", "on", usage},      {live, "ON", usage},
        {live, "maybe", usage}, {dead, "on", "kestrelune: no process " + dead + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pid + " " + c.state);
        KwinStandIn kwin("report");
        const ProcessResult r = fullscreen(c.pid, c.state);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(kwin.events(), Events{}) << kwin.diagnostics();
    }
}

// Takes the window manager's place on the root window, so that it receives
// the client messages sent there.
class RequestListener {
public:
    // The X server grants SUBSTRUCTURE_REDIRECT on the root to one client at a time, so an error
    // here means some other client already holds that place; the error reply is freed before
    // throwing.
    RequestListener() {
        c_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c_)) throw std::runtime_error("no X server");
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const uint32_t mask =
            XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_generic_error_t* error = xcb_request_check(
            c_, xcb_change_window_attributes_checked(c_, root_, XCB_CW_EVENT_MASK, &mask));
        if (error) {
            std::free(error);
            throw std::runtime_error("another client redirects the root window");
        }
    }
    ~RequestListener() { xcb_disconnect(c_); }
    RequestListener(const RequestListener&) = delete;
    RequestListener& operator=(const RequestListener&) = delete;

    // The client messages that arrived until now.
    std::vector<xcb_client_message_event_t> take() {
        // A reply round trip means every event sent before this call has arrived before polling
        // starts. The 0x7f mask drops the bit X sets on events sent by clients, which these client
        // messages carry.
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        std::vector<xcb_client_message_event_t> out;
        while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                xcb_client_message_event_t m;
                std::memcpy(&m, event, sizeof m);
                out.push_back(m);
            }
            std::free(event);
        }
        return out;
    }

private:
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
};

// Packs window ids as their 32-bit words in host byte order, 4 bytes each, as a format-32 property
// expects.
std::string words(const std::vector<xcb_window_t>& windows) {
    return std::string(reinterpret_cast<const char*>(windows.data()), windows.size() * 4);
}

// game and other carry _NET_WM_PID. unnamed has none, so its pid comes from the server as this
// test's own, and stale belongs to no client. The app must send one _NET_WM_STATE request per
// window of the pid, in client-list order, and exit 1 when the pid has none.
TEST_F(KwinFullscreen, WithoutKWinX11GetsOneRequestPerWindowOfThePid) {
    ChildProcess gameProcess(std::vector<std::string>{"sleep", "60"});
    ChildProcess otherProcess(std::vector<std::string>{"sleep", "60"});
    ChildProcess windowless(std::vector<std::string>{"sleep", "60"});
    const std::string gamePid = std::to_string(gameProcess.pid());
    const std::string otherPid = std::to_string(otherProcess.pid());
    const std::string noWindowPid = std::to_string(windowless.pid());
    FakeWm wm;
    const xcb_window_t game = wm.createWindow();
    wm.setCardinal(game, "_NET_WM_PID", static_cast<std::uint32_t>(gameProcess.pid()));
    const xcb_window_t other = wm.createWindow();
    wm.setCardinal(other, "_NET_WM_PID", static_cast<std::uint32_t>(otherProcess.pid()));
    // No _NET_WM_PID: the X server names its owner, this test program.
    const xcb_window_t unnamed = wm.createWindow();
    // An id no client holds: neither the property nor the server knows a pid.
    const xcb_window_t stale = 0x1FE00001;
    wm.setProperty(wm.root(), "_NET_CLIENT_LIST", "WINDOW", 32,
                   words({game, other, stale, unnamed}));
    wm.sync();
    const xcb_atom_t wmState = wm.atom("_NET_WM_STATE");
    const xcb_atom_t fullscreenState = wm.atom("_NET_WM_STATE_FULLSCREEN");
    const std::string self = std::to_string(::getpid());

    const struct {
        std::string pid;
        const char* state;
        std::vector<xcb_window_t> windows;
        uint32_t action;
    } cases[] = {
        {gamePid, "on", {game}, 1},
        {otherPid, "off", {other}, 0},
        {self, "on", {unnamed}, 1},
        {noWindowPid, "on", {}, 1},
    };
    // KWin missing from a working bus, and no bus at all.
    const std::optional<std::string> buses[] = {SessionBus::shared().address(),
                                                std::string("unix:path=/nonexistent")};
    // Each case gets a fresh listener, so take() sees only that run's requests; destroying it
    // frees the root for the next.
    for (const auto& bus : buses) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.pid + " " + c.state + " bus " + *bus);
            RequestListener listener;
            const ProcessResult r = fullscreen(c.pid, c.state, {{"DBUS_SESSION_BUS_ADDRESS", bus}});
            const bool none = c.windows.empty();
            EXPECT_EQ(r.exitCode, none ? 1 : 0);
            EXPECT_EQ(r.err, none ? "kestrelune: process " + c.pid + " has no window\n" : "");
            const auto requests = listener.take();
            ASSERT_EQ(requests.size(), c.windows.size());
            for (std::size_t i = 0; i < requests.size(); ++i) {
                const auto& m = requests[i];
                EXPECT_EQ(m.window, c.windows[i]);
                EXPECT_EQ(m.format, 32);
                EXPECT_EQ(m.type, wmState);
                // Per EWMH, word 0 is the action (1 add, 0 remove), word 1 the property, word 2 no
                // second property, and word 3 the source indication 1 for a normal application.
                EXPECT_EQ(m.data.data32[0], c.action);
                EXPECT_EQ(m.data.data32[1], fullscreenState);
                EXPECT_EQ(m.data.data32[2], 0u);
                EXPECT_EQ(m.data.data32[3], 1u);
                EXPECT_EQ(m.data.data32[4], 0u);
            }
        }
    }
    // Neither the bus without KWin nor the absent bus leaves a script file behind.
    EXPECT_FALSE(std::filesystem::exists(scriptPath));
}

// Either KWin answer must still end with one X11 request for the game window, exit code 0 and no
// file left. For load-wrong-type, KwinStandIn reports loaded=1 at unload, yet no run event
// appears.
TEST_F(KwinFullscreen, AFailedLoadFallsBackToX11AndRemovesTheFile) {
    ChildProcess gameProcess(std::vector<std::string>{"sleep", "60"});
    const std::string pid = std::to_string(gameProcess.pid());
    FakeWm wm;
    const xcb_window_t game = wm.createWindow();
    wm.setCardinal(game, "_NET_WM_PID", static_cast<std::uint32_t>(gameProcess.pid()));
    wm.setProperty(wm.root(), "_NET_CLIENT_LIST", "WINDOW", 32, words({game}));
    wm.sync();
    const std::string load = "load kestrelune-fullscreen " + scriptPath + " id=0 mode=600";
    const struct {
        const char* mode;
        Events events;
    } cases[] = {
        {"load-failure",
         {"unload kestrelune-fullscreen loaded=0", load, "unload kestrelune-fullscreen loaded=0"}},
        // An answer that is no script id: nothing is run, whatever KWin
        // holds as script 0.
        {"load-wrong-type",
         {"unload kestrelune-fullscreen loaded=0", load, "unload kestrelune-fullscreen loaded=1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        KwinStandIn kwin(c.mode);
        RequestListener listener;
        const ProcessResult r = fullscreen(pid, "on");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const auto requests = listener.take();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].window, game);
        EXPECT_EQ(kwin.events(), c.events) << kwin.diagnostics();
        EXPECT_FALSE(std::filesystem::exists(scriptPath));
    }
}

}  // namespace
}  // namespace kestrelune::test
