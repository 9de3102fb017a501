// `kestrelune --probe` against the KWin stand-in on the test's session bus,
// with the X11 lookup on the test's Xvfb behind it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/dbus/app_bus_name.h"
#include "app/dbus/connection.h"
#include "app/kwin/kwin_scripting.h"
#include "app/monotonic_clock.h"
#include "tests/app/kwin_stand_in.h"
#include "tests/support/fake_wm.h"
#include "tests/support/run_process.h"
#include "tests/support/test_env.h"
#include "tests/support/test_servers.h"

namespace kestrelune::test {
namespace {

using Events = std::vector<std::string>;

const std::string kProbeScript =
    "const w = workspace.activeWindow;\n"
    "callDBus(\"org.kestrelune.Kestrelune\", \"/Probe\", \"org.kestrelune.Kestrelune.Probe\", "
    "\"report\",\n"
    "         w ? w.pid : 0, w ? String(w.resourceClass) : \"\", w ? String(w.caption) : "
    "\"\");\n";
// Every "no focused window" line ends with this, because after KWin fails the app tries the X11
// lookup, which SetUp has emptied.
const std::string kNoWm = "the window manager does not report an active X11 window";
const std::string kReport =
    "report 1 org.kestrelune.Kestrelune /Probe org.kestrelune.Kestrelune.Probe report ";

class KwinProbe : public ::testing::Test {
protected:
    void SetUp() override {
        // The shared session bus and X server must exist before FakeWm connects. Removing
        // _NET_ACTIVE_WINDOW and syncing ensures a window left by an earlier case cannot answer
        // the X11 fallback.
        SessionBus::shared();
        XServer::shared();
        wm = std::make_unique<FakeWm>();
        // Nothing another case published may answer for the window manager.
        wm->removeProperty(wm->root(), "_NET_ACTIVE_WINDOW");
        wm->sync();
        scriptPath = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/kestrelune-probe.js";
    }

    static ProcessResult probe(const std::map<std::string, std::optional<std::string>>& env = {}) {
        return runProcess({KESTRELUNE_APP, "--probe"}, env, {}, 30);
    }

    // These are the first events whenever the app reaches KWin: it unloads any leftover script
    // (answered loaded=0), then loads the script file from scriptPath.
    Events loaded() const {
        return {"unload kestrelune-probe loaded=0",
                "load kestrelune-probe " + scriptPath + " id=0 mode=600"};
    }

    std::unique_ptr<FakeWm> wm;
    std::string scriptPath;
};

TEST_F(KwinProbe, EachWayKWinCanAnswer) {
    const Events start = loaded();
    auto with = [&](Events more) {
        Events all = start;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const std::string unloaded = "unload kestrelune-probe loaded=1";
    const std::string found =
        "focused window: \"Stand-in Game\" class=stand-in-game pid=4242 via kwin\n";
    const std::string silent = "no focused window: KWin did not answer; " + kNoWm + "\n";
    const struct {
        const char* mode;
        std::string out;
        int exitCode;
        Events events;
    } cases[] = {
        {"report", found, 0, with({"run 0", kReport + "4242", "report-answered 1", unloaded})},
        {"report-pid0", "no focused window: KWin reported no active window; " + kNoWm + "\n", 1,
         with({"run 0", kReport + "0", "report-answered 1", unloaded})},
        {"two-reports", found, 0,
         with({"run 0", kReport + "4242",
               "report 2 org.kestrelune.Kestrelune /Probe org.kestrelune.Kestrelune.Probe report "
               "4243",
               "report-answered 1", unloaded})},
        {"silent", silent, 1, with({"run 0", unloaded})},
        {"wrong-path", silent, 1,
         with({"run 0",
               "report 1 org.kestrelune.Kestrelune /Wrong org.kestrelune.Kestrelune.Probe report "
               "4242",
               unloaded})},
        // Any client may call the app; only KWin's own report counts.
        {"impostor", silent, 1, with({"run 0", kReport + "4242", unloaded})},
        {"load-failure", "no focused window: " + kNoWm + "\n", 1,
         with({"unload kestrelune-probe loaded=0"})},
        // An answer that is no script id: nothing is run.
        {"load-wrong-type", "no focused window: " + kNoWm + "\n", 1, with({unloaded})},
        {"run-error", "no focused window: " + kNoWm + "\n", 1, with({"run 0", unloaded})},
        {"name-not-owned", "no focused window: " + kNoWm + "\n", 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        KwinStandIn kwin(c.mode);
        const auto begin = std::chrono::steady_clock::now();
        const ProcessResult r = probe();
        const auto took = std::chrono::steady_clock::now() - begin;
        EXPECT_EQ(r.out, c.out) << r.err;
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(kwin.events(), c.events) << kwin.diagnostics();
        // For name-not-owned the app never loads a script, so there is no script-0 file to
        // compare.
        if (!c.events.empty()) {
            EXPECT_EQ(kwin.script(0), kProbeScript);
        }
        // The script file must be gone after every mode, failures included.
        EXPECT_FALSE(std::filesystem::exists(scriptPath)) << "the script file is removed";
        // In silent cases the app waits for a report that never comes. At least 1.5 s shows it
        // waited instead of giving up at once, and every case must still end within 10 s.
        if (c.out == silent) {
            EXPECT_GE(took, std::chrono::milliseconds(1500));
        }
        EXPECT_LT(took, std::chrono::seconds(10));
    }
}

TEST_F(KwinProbe, TitleAndClassCannotDriveTheTerminal) {
    // The caption and class carry escape and control bytes plus a valid UTF-8 é. The expected
    // output turns the control bytes into \xNN text and passes the é through unchanged.
    KwinStandIn kwin("report",
                     {"--caption", "Evil\x1b]0;owned\x07 \xc3\xa9", "--class", "cls\x1b[2J\x7f"});
    const ProcessResult r = probe();
    EXPECT_EQ(r.out,
              "focused window: \"Evil\\x1b]0;owned\\x07 \xc3\xa9\" class=cls\\x1b[2J\\x7f "
              "pid=4242 via kwin\n")
        << kwin.diagnostics();
    EXPECT_EQ(r.exitCode, 0);

    // The same through the X11 lookup.
    const xcb_window_t window = wm->createWindow();
    wm->setString(window, "_NET_WM_NAME", "UTF8_STRING", "T\x1b[31m\x9b");
    // WM_CLASS holds two NUL-terminated strings. Only the second ("C\r") is printed, with its
    // carriage return shown as \x0d.
    wm->setString(window, "WM_CLASS", "STRING", std::string("i\0C\r\0", 5));
    wm->setActiveWindow(window);
    wm->sync();
    // An unreachable bus address makes the KWin path fail, so the answer must come from X11. The
    // expected pid is this test process's own.
    const ProcessResult x11 = probe({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}});
    EXPECT_EQ(x11.out, "focused window: \"T\\x1b[31m\\x9b\" class=C\\x0d pid=" +
                           std::to_string(::getpid()) + " via x11\n");
    EXPECT_EQ(x11.exitCode, 0);
}

TEST_F(KwinProbe, X11AnswersWhenKWinCannot) {
    const xcb_window_t window = wm->createWindow();
    wm->setString(window, "_NET_WM_NAME", "UTF8_STRING", "Fake Game");
    wm->setString(window, "WM_CLASS", "STRING", std::string("fake\0FakeClass\0", 15));
    wm->setActiveWindow(window);
    wm->sync();
    const std::string viaX11 =
        "focused window: \"Fake Game\" class=FakeClass pid=" + std::to_string(::getpid()) +
        " via x11\n";

    {
        // KWin answers but with pid 0. The app still falls back to X11, finds the fake active
        // window and exits 0.
        KwinStandIn kwin("report-pid0");
        const ProcessResult r = probe();
        EXPECT_EQ(r.out, viaX11) << "KWin saw no active window, X11 did";
        EXPECT_EQ(r.exitCode, 0);
    }
    const ProcessResult noBus = probe({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}});
    EXPECT_EQ(noBus.out, viaX11);
    EXPECT_EQ(noBus.exitCode, 0);
}

TEST_F(KwinProbe, WithoutAPrivateRuntimeDirectoryKWinIsLeftAlone) {
    TempDir open;
    // Setting all permissions makes the directory writable by others, so it counts as not private.
    std::filesystem::permissions(open.path(), std::filesystem::perms::all);
    const struct {
        const char* name;
        std::optional<std::string> dir;
    } cases[] = {
        {"a directory others can write", open.path()},
        {"unset", std::nullopt},
        {"empty", std::string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KwinStandIn kwin("report");
        const ProcessResult r = probe({{"XDG_RUNTIME_DIR", c.dir}});
        EXPECT_EQ(r.out, "no focused window: " + kNoWm + "\n");
        EXPECT_EQ(r.exitCode, 1);
        // No events at all means the app never touched KWin, and the script file must not appear
        // in the open directory.
        EXPECT_EQ(kwin.events(), Events{}) << kwin.diagnostics();
        EXPECT_FALSE(std::filesystem::exists(open.file("kestrelune-probe.js")));
    }
}

TEST_F(KwinProbe, AFullQueueOfOtherCallsDoesNotCrowdOutTheReport) {
    KwinStandIn kwin("report");
    ui::DbusConnection conn;
    ASSERT_TRUE(conn.connect());
    // The app's bus name is requested on this connection, so KWin's report call is delivered to
    // it. The deadline is set by hand after startProbe.
    conn.requestName(ui::kAppBusName);
    ui::KwinScripting scripting(&conn);
    scripting.probing = true;
    scripting.kwinAvailable = scripting.startProbe();
    ASSERT_TRUE(scripting.kwinAvailable) << kwin.diagnostics();
    scripting.probeDeadline = ui::monotonicNs() + ui::kProbeTimeoutNs;
    // The report is on its way before the first poll, behind a full queue
    // of calls from other clients.
    const auto sent = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (kwin.firstTime("report 1") < 0 && std::chrono::steady_clock::now() < sent)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Filling the queue with kMaxPendingCalls calls from this side must neither stop pollProbe
    // from reading the report nor leave calls pending afterwards.
    for (std::size_t i = 0; i < ui::kMaxPendingCalls; ++i) {
        ui::DbusMessage other;
        other.type = ui::kMethodCall;
        other.path = "/Other";
        other.member = "poke";
        conn.queueCall(std::move(other));
    }
    std::optional<focus::FocusedWindow> window;
    std::string error;
    while (!scripting.pollProbe(window, error))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(window) << error;
    EXPECT_EQ(window->via, "kwin");
    EXPECT_EQ(window->pid, 4242);
    EXPECT_EQ(window->title, "Stand-in Game");
    EXPECT_EQ(window->windowClass, "stand-in-game");
    EXPECT_TRUE(conn.pendingCalls.empty());
}

}  // namespace
}  // namespace kestrelune::test
