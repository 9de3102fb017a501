// Frame generation inside a real game: vkcube on lavapipe with the built
// layer and the semaphore-sharing stand-in, which gives lavapipe the shared
// timelines it lacks. The layer's log, the status file and the validation
// layer's report are what a user and a driver would see.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/config_file.h"
#include "common/hook_files.h"
#include "common/layer_install.h"
#include "common/layer_manifest.h"
#include "common/x11_focus.h"
#include "tests/support/fake_wm.h"
#include "tests/support/run_process.h"
#include "tests/support/test_env.h"
#include "tests/support/test_servers.h"

namespace kestrelune::layer {
namespace {

using Clock = std::chrono::steady_clock;
using Env = std::map<std::string, std::string>;
using kestrelune::test::writeFile;

// Plain substring test, used on logs and whole output files.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Polls every 50 ms. An already true condition returns at once without sleeping. Because done runs
// after each sleep and before the deadline test, a condition that turns true during the last sleep
// still counts.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The search restarts one character after each hit, so overlapping matches count: "aa" occurs
// twice in "aaa".
int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The stand-in below the layer; with `validate`, the Khronos validation
// layer between the two, synchronization validation on.
Env sharingEnv(bool validate) {
    // The extra layer directory comes before the system explicit-layer directory in VK_LAYER_PATH.
    Env env{{"VK_LAYER_PATH",
             std::string(SEMAPHORE_FD_LAYER_DIR) + ":/usr/share/vulkan/explicit_layer.d"},
            {"VK_INSTANCE_LAYERS", SEMAPHORE_FD_LAYER_NAME},
            {"KESTRELUNE_LOG", "1"}};
    if (validate) {
        env["VK_INSTANCE_LAYERS"] =
            std::string("VK_LAYER_KHRONOS_validation:") + SEMAPHORE_FD_LAYER_NAME;
        env["VK_LAYER_ENABLES"] = "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT";
        // Loader layer logging prints the "Insert instance layer" lines that the validation test
        // looks for to prove the validation layer loaded.
        env["VK_LOADER_DEBUG"] = "layer";
    }
    return env;
}

// vkcube drawing until it is told to close, its output in files.
class Cube {
public:
    // Forks. The child sends its stdout and stderr to files in this object's temp dir, adds env
    // over the inherited environment and runs vkcube for 100000 frames. The parent returns at
    // once, and the log files then grow as vkcube runs.
    explicit Cube(const Env& env) {
        outPath_ = dir_.file("out");
        errPath_ = dir_.file("err");
        pid_ = ::fork();
        if (pid_ == 0) {
            const int outFd = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int errFd = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(outFd, 1);
            ::dup2(errFd, 2);
            for (const auto& [name, value] : env)
                ::setenv(name.c_str(), value.c_str(), 1);
            kestrelune::test::execOrExit({"vkcube", "--c", "100000"});
        }
    }
    // Kills and reaps a child that close did not already reap, so a failed assertion never leaves
    // vkcube running. A failed fork leaves pid_ at -1 and skips this.
    ~Cube() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    // Copying is deleted because each copy would kill and reap the same child.
    Cube(const Cube&) = delete;
    Cube& operator=(const Cube&) = delete;

    int pid() const { return pid_; }
    std::string err() const { return kestrelune::test::readFile(errPath_); }
    std::string all() const { return kestrelune::test::readFile(outPath_) + err(); }
    // waitpid with WNOHANG returns 0 while the child is alive. It returns the pid, and reaps the
    // child, once it has exited.
    bool running() { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

    // Waits until the log has `line` `times` times.
    bool waitForLog(const std::string& line, int times = 1,
                    std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        // Rereads the whole stderr file on each poll, and counts overlapping matches.
        return waitUntil([&] { return occurrences(err(), line) >= times; }, limit);
    }

    // Looks only at direct children of the root and matches them to this child through the X
    // resource extension's client pid. Returns 0 if no window appears within 30 seconds.
    xcb_window_t window(kestrelune::test::FakeWm& wm) const {
        xcb_window_t found = 0;
        waitUntil(
            [&] {
                xcb_query_tree_reply_t* tree = xcb_query_tree_reply(
                    wm.connection(), xcb_query_tree(wm.connection(), wm.root()), nullptr);
                if (!tree) return false;
                const xcb_window_t* children = xcb_query_tree_children(tree);
                for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i)
                    if (focus::windowPidFromXRes(wm.connection(), children[i]) == pid_)
                        found = children[i];
                // xcb replies are malloc'd and are freed with free.
                std::free(tree);
                return found != 0;
            },
            std::chrono::seconds(30));
        return found;
    }

    // Closes the window as a window manager would; the exit code, or -1.
    int close() {
        {
            // The FakeWm connection is scoped so it closes before waiting for vkcube to exit.
            kestrelune::test::FakeWm wm;
            const xcb_window_t w = window(wm);
            if (w == 0) return -1;
            // A WM_PROTOCOLS client message carrying WM_DELETE_WINDOW in 32-bit format, which is
            // how a window manager asks a client to close.
            xcb_client_message_event_t event{};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = w;
            event.type = wm.atom("WM_PROTOCOLS");
            event.data.data32[0] = wm.atom("WM_DELETE_WINDOW");
            event.data.data32[1] = XCB_CURRENT_TIME;
            // With event mask none and no propagation, the event goes to the client that created
            // the window.
            xcb_send_event(wm.connection(), 0, w, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char*>(&event));
            // Sync makes sure the server has received the message before the connection closes.
            wm.sync();
        }
        int status = 0;
        if (!waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; },
                       std::chrono::seconds(60)))
            return -1;
        exited_ = true;
        // A signalled child is reported the way shells do, so SIGKILL (9) becomes 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    kestrelune::test::TempDir dir_;
    std::string outPath_, errPath_;
    int pid_ = -1;
    bool exited_ = false;
};

// A status written after a full measuring window of the running generator.
std::optional<hook::HookStatus> measuredStatus(const Cube& cube) {
    // Waits up to 20 seconds for an active status with both rates above zero. It returns whatever
    // was read last, which may be empty or not yet measured.
    std::optional<hook::HookStatus> status;
    waitUntil(
        [&] {
            status = hook::readHookStatus(cube.pid());
            return status && status->active && status->fps > 0 && status->outputFps > 0;
        },
        std::chrono::seconds(20));
    return status;
}

// Game and shown rates of the per-second log lines, in order.
std::vector<std::pair<double, double>> rateLines(const std::string& log) {
    // Matches only 500x500 lines with one decimal digit. Static, so it is compiled once.
    static const std::regex line(
        R"(kestrelune: ([0-9]+\.[0-9]) fps \(game\), ([0-9]+\.[0-9]) fps shown, 500x500)");
    std::vector<std::pair<double, double>> rates;
    std::istringstream lines(log);
    std::smatch m;
    for (std::string text; std::getline(lines, text);)
        if (std::regex_match(text, m, line)) rates.emplace_back(std::stod(m[1]), std::stod(m[2]));
    return rates;
}

// Every message of the validation layer, synchronization hazards included.
std::vector<std::string> validationErrors(const std::string& output) {
    std::vector<std::string> errors;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (contains(line, "Validation Error") || contains(line, "SYNC-HAZARD") ||
            contains(line, "UNASSIGNED"))
            errors.push_back(line);
    return errors;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// One shared X server and a user layer manifest pointing at the built library are set up before
// every test.
struct FrameGenerationInAGame : ::testing::Test {
    static void SetUpTestSuite() {
        // Skipping in SetUpTestSuite skips every test of the suite when no software Vulkan driver
        // is found.
        if (kestrelune::test::lavapipeIcd().empty()) GTEST_SKIP() << "no software GPU";
    }
    void SetUp() override {
        kestrelune::test::XServer::shared();
        // Click-to-hook mode: KESTRELUNE=1 hooks from the start.
        writeFile(install::userManifestPath().string(), install::manifestText(LAYER_LIBRARY, true));
    }
    // Overwrites the profile config file that the layer and the command-line tool read.
    static void profiles(const std::string& text) {
        writeFile(config::configPath().string(), text);
    }
    // The pid goes in after the first argument, so {"on", "Fast"} runs "CLI hook on <pid> Fast".
    // args must not be empty.
    static void hookCommand(const Cube& cube, const std::vector<std::string>& args) {
        std::vector<std::string> argv{KESTRELUNE_CLI, "hook"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.begin() + 3, std::to_string(cube.pid()));
        const auto r = kestrelune::test::runProcess(argv, {}, {}, 60);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    }
};

TEST_F(FrameGenerationInAGame, ShowsTheProfilesMultipleOfTheGamesFrames) {
    const std::string gpuNotHere = "00000000000000000000000000000000";
    struct Case {
        int multiplier;
        std::string frameGenGpu;
    };
    // The all-zero GPU is expected not to be found, which makes the layer fall back to the game's
    // GPU.
    for (const Case& c : {Case{2, ""}, Case{3, ""}, Case{2, gpuNotHere}}) {
        const int m = c.multiplier;
        SCOPED_TRACE(std::to_string(m) + "x " + c.frameGenGpu);
        profiles("[[game]]\nname = \"Cube\"\nmatch = [\"vkcube\"]\nmultiplier = " +
                 std::to_string(m) + "\nframe_gen_gpu = \"" + c.frameGenGpu + "\"\n");
        Env env = sharingEnv(false);
        env["KESTRELUNE"] = "1";
        Cube cube(env);
        // For m = 3 this reads "500x500, 3x (2 generated per frame)".
        const std::string on = "kestrelune: frame generation on: 500x500, " + std::to_string(m) +
                               "x (" + std::to_string(m - 1) + " generated per frame)\n";
        ASSERT_TRUE(cube.waitForLog(on)) << cube.err();
        EXPECT_TRUE(contains(cube.err(), "kestrelune: frame generation engine on ")) << cube.err();
        EXPECT_TRUE(contains(cube.err(),
                             "kestrelune: pacing: fixed with V-Sync, present timing unavailable\n"))
            << cube.err();
        // The first window may hold the engine's start; the next ones count.
        ASSERT_TRUE(cube.waitForLog(" fps shown, 500x500", 3)) << cube.err();
        const auto rates = rateLines(cube.err());
        ASSERT_GE(rates.size(), 3u);
        // Index 0 is skipped: only the later windows are checked against the bounds.
        for (std::size_t i = 1; i < rates.size(); ++i) {
            const auto [game, shown] = rates[i];
            // Shown rate must be within 80% to 105% (plus 0.2) of m times the game rate. For m = 2
            // at 60 game fps, that is 96 to 126.2.
            EXPECT_GE(shown, 0.8 * m * game) << cube.err();
            EXPECT_LE(shown, 1.05 * m * game + 0.2) << cube.err();
        }
        const auto status = measuredStatus(cube);
        ASSERT_TRUE(status) << cube.err();
        EXPECT_GE(status->outputFps, 0.8 * m * status->fps);
        // With the default GPU no note is expected; a named GPU must produce one of the two
        // fallback notes.
        if (c.frameGenGpu.empty()) {
            EXPECT_EQ(status->note, "");
        } else {
            // Which of the two depends on whether the driver can make a
            // dual-GPU engine device on the one GPU it has.
            EXPECT_TRUE(
                status->note ==
                    "the selected frame generation GPU was not found; using the game's GPU" ||
                std::regex_match(status->note,
                                 std::regex(R"(the selected frame generation GPU can't be used )"
                                            R"(\(.+\); using the game's GPU)")))
                << status->note;
        }
        // A clean exit code shows the layer let vkcube close normally.
        EXPECT_EQ(cube.close(), 0) << cube.err();
    }
}

// Hooked, unhooked, hooked again, switched to a profile in performance mode
// and resized ten times, under the validation layer: the generator is
// rebuilt each time, nothing hangs and the driver sees no misuse.
TEST_F(FrameGenerationInAGame, SurvivesHooksProfileSwitchesAndResizesUnderValidation) {
    // "Fast" matches no executable, so it is only used when named in the hook command.
    profiles(
        "[[game]]\nname = \"Cube\"\nmatch = [\"vkcube\"]\nmultiplier = 2\n"
        "[[game]]\nname = \"Fast\"\nmatch = [\"no such game\"]\nmultiplier = 3\n"
        "performance_mode = true\n");
    // KESTRELUNE is unset, so vkcube starts unhooked. The status file's existence shows the layer
    // is loaded.
    Cube cube(sharingEnv(true));
    ASSERT_TRUE(waitUntil([&] { return hook::readHookStatus(cube.pid()).has_value(); },
                          std::chrono::seconds(30)))
        << cube.all();
    const std::string on2 = "kestrelune: frame generation on: 500x500, 2x (1 generated per frame)";

    hookCommand(cube, {"on"});
    ASSERT_TRUE(cube.waitForLog(on2, 1)) << cube.err();
    ASSERT_TRUE(measuredStatus(cube)) << cube.err();

    hookCommand(cube, {"off"});
    ASSERT_TRUE(cube.waitForLog("kestrelune: vkcube: unhooked")) << cube.err();
    // The status must also turn inactive, not just the log report the unhook.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto s = hook::readHookStatus(cube.pid());
            return s && !s->active;
        },
        std::chrono::seconds(10)));

    hookCommand(cube, {"on"});
    // Counting two occurrences ensures the second hook produced a fresh start line, not the first
    // one again.
    ASSERT_TRUE(cube.waitForLog(on2, 2)) << cube.err();

    hookCommand(cube, {"on", "Fast"});
    ASSERT_TRUE(
        cube.waitForLog("kestrelune: frame generation on: 500x500, 3x (2 generated per "
                        "frame)"))
        << cube.err();
    EXPECT_TRUE(contains(cube.err(), "(performance mode)\n")) << cube.err();

    {
        kestrelune::test::FakeWm wm;
        const xcb_window_t w = cube.window(wm);
        ASSERT_NE(w, 0u);
        for (int i = 0; i < 10; ++i) {
            // Even i gives 160, 176, 192, 208, 224 and odd i gives 200, so the last size (i = 9)
            // is 200x200.
            const std::string side = std::to_string(i % 2 ? 200 : 160 + 8 * i);
            const auto r = kestrelune::test::runProcess(
                {"xdotool", "windowsize", std::to_string(w), side, side}, {}, {}, 30);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            // A crash during any resize fails here, naming the step.
            ASSERT_TRUE(cube.running()) << cube.err();
        }
    }
    // The last size gets a generator of its own.
    EXPECT_TRUE(cube.waitForLog("kestrelune: frame generation on: 200x200, 3x")) << cube.err();
    EXPECT_EQ(cube.close(), 0) << cube.err();

    const std::string all = cube.all();
    // Without this check, an empty error list would also pass if the validation layer never
    // loaded.
    ASSERT_TRUE(contains(all, "Insert instance layer \"VK_LAYER_KHRONOS_validation\""))
        << "the validation layer did not run";
    const auto errors = validationErrors(all);
    EXPECT_TRUE(errors.empty()) << joined(errors);
    EXPECT_FALSE(contains(all, "frame generation could not start")) << all;
    EXPECT_FALSE(contains(all, "frame generation stopped")) << all;
}

}  // namespace
}  // namespace kestrelune::layer
