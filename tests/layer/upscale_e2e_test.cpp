// vkcube with the built layer and a profile that scales: the game renders at
// half the window's size, and the window's pixels, read back from the X
// server, show what each scaling mode made of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/config_file.h"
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
using Env = std::map<std::string, std::optional<std::string>>;

constexpr std::uint32_t kWindow = 500;  // vkcube's window on a screen without a window manager

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The window's pixels as the X server holds them: blue, green, red, pad.
struct Capture {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> bytes;
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
        return &bytes[(y * width + x) * 4];
    }
    int green(std::uint32_t x, std::uint32_t y) const { return at(x, y)[1]; }
    bool same(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) const {
        return std::equal(at(x0, y0), at(x0, y0) + 3, at(x1, y1));
    }
};

bool allBlack(const Capture& c) {
    for (std::size_t i = 0; i < c.bytes.size(); i += 4)
        if (c.bytes[i] || c.bytes[i + 1] || c.bytes[i + 2]) return false;
    return true;
}

// vkcube drawing until it is closed, its output in a file.
class Cube {
public:
    explicit Cube(const Env& env) {
        errPath_ = dir_.file("err");
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            for (const auto& [name, value] : env) {
                if (value)
                    ::setenv(name.c_str(), value->c_str(), 1);
                else
                    ::unsetenv(name.c_str());
            }
            kestrelune::test::execOrExit({"vkcube", "--c", "100000"});
        }
    }
    ~Cube() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    Cube(const Cube&) = delete;
    Cube& operator=(const Cube&) = delete;

    std::string log() const { return kestrelune::test::readFile(errPath_); }
    bool waitForLog(const std::string& text) const {
        return waitUntil([&] { return log().find(text) != std::string::npos; },
                         std::chrono::seconds(30));
    }

    xcb_window_t window(kestrelune::test::FakeWm& wm) const {
        xcb_window_t found = 0;
        waitUntil(
            [&] {
                auto* tree = xcb_query_tree_reply(
                    wm.connection(), xcb_query_tree(wm.connection(), wm.root()), nullptr);
                if (!tree) return false;
                const xcb_window_t* children = xcb_query_tree_children(tree);
                for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i)
                    if (focus::windowPidFromXRes(wm.connection(), children[i]) == pid_)
                        found = children[i];
                std::free(tree);
                return found != 0;
            },
            std::chrono::seconds(30));
        return found;
    }

    // The window's contents once the game has drawn into it: the first
    // frames of a scaling that compiles its shaders cold take seconds.
    Capture capture() const {
        Capture shown;
        waitUntil(
            [&] {
                shown = grab();
                return !shown.bytes.empty() && !allBlack(shown);
            },
            std::chrono::seconds(20));
        // A few frames more, so the capture is of the running scaling.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return grab();
    }

    Capture grab() const {
        kestrelune::test::FakeWm wm;
        const xcb_window_t w = window(wm);
        Capture c;
        if (!w) return c;
        auto* reply = xcb_get_image_reply(wm.connection(),
                                          xcb_get_image(wm.connection(), XCB_IMAGE_FORMAT_Z_PIXMAP,
                                                        w, 0, 0, kWindow, kWindow, ~0u),
                                          nullptr);
        if (!reply) return c;
        const int length = xcb_get_image_data_length(reply);
        if (length == static_cast<int>(kWindow * kWindow * 4)) {
            c.width = c.height = kWindow;
            c.bytes.assign(xcb_get_image_data(reply), xcb_get_image_data(reply) + length);
        }
        std::free(reply);
        return c;
    }

    int close() {
        {
            kestrelune::test::FakeWm wm;
            const xcb_window_t w = window(wm);
            if (!w) return -1;
            xcb_client_message_event_t event{};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = w;
            event.type = wm.atom("WM_PROTOCOLS");
            event.data.data32[0] = wm.atom("WM_DELETE_WINDOW");
            event.data.data32[1] = XCB_CURRENT_TIME;
            xcb_send_event(wm.connection(), 0, w, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char*>(&event));
            wm.sync();
        }
        int status = 0;
        if (!waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; },
                       std::chrono::seconds(60)))
            return -1;
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    kestrelune::test::TempDir dir_;
    std::string errPath_;
    int pid_ = -1;
    bool exited_ = false;
};

// Pixels of an aligned 2x2 block that differ from its top-left one.
int unevenBlockPixels(const Capture& c) {
    int uneven = 0;
    for (std::uint32_t y = 0; y + 1 < c.height; y += 2)
        for (std::uint32_t x = 0; x + 1 < c.width; x += 2)
            for (auto [dx, dy] : {std::pair{1u, 0u}, {0u, 1u}, {1u, 1u}})
                if (!c.same(x, y, x + dx, y + dy)) ++uneven;
    return uneven;
}

// How steep the steepest edges are: a high percentile of the differences
// between horizontal neighbours (green), which a blur halves.
int edgeSteepness(const Capture& c) {
    std::vector<int> steps;
    for (std::uint32_t y = 0; y < c.height; ++y)
        for (std::uint32_t x = 0; x + 1 < c.width; ++x)
            steps.push_back(std::abs(c.green(x + 1, y) - c.green(x, y)));
    const std::size_t rank = steps.size() * 998 / 1000;
    std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(rank), steps.end());
    return steps[rank];
}

struct ScaledCube : ::testing::Test {
    static void SetUpTestSuite() {
        if (kestrelune::test::lavapipeIcd().empty()) GTEST_SKIP() << "no software GPU";
    }
    void SetUp() override {
        kestrelune::test::XServer::shared();
        kestrelune::test::writeFile(install::userManifestPath().string(),
                                    install::manifestText(LAYER_LIBRARY, true));
    }

    // Runs vkcube hooked from its start under a profile of `mode` at half
    // size, waits for the layer's line and returns the window's pixels.
    static Capture run(const std::string& mode, const Env& extra = {}, std::string* log = nullptr) {
        kestrelune::test::writeFile(config::configPath().string(),
                                    "[[game]]\nname = \"Cube\"\nmatch = [\"vkcube\"]\n"
                                    "frame_gen = false\nscaling = \"" +
                                        mode + "\"\nrender_scale = 0.5\nsharpness = 1.0\n");
        Env env{{"KESTRELUNE", "1"}};
        env.insert(extra.begin(), extra.end());
        Cube cube(env);
        const std::string line = "kestrelune: upscaling 250x250 -> 500x500 (" + mode + ")\n";
        EXPECT_TRUE(cube.waitForLog(line)) << cube.log();
        const Capture shown = cube.capture();
        EXPECT_EQ(cube.close(), 0) << cube.log();
        EXPECT_EQ(shown.width, kWindow) << cube.log();
        EXPECT_EQ(cube.log().find("upscaling failed"), std::string::npos) << cube.log();
        if (log) *log = cube.log();
        return shown;
    }
};

TEST_F(ScaledCube, IntegerAndNearestShowEachRenderedPixelAsA2x2Block) {
    for (const char* mode : {"integer", "nearest"}) {
        const Capture shown = run(mode);
        ASSERT_FALSE(shown.bytes.empty()) << mode;
        EXPECT_FALSE(allBlack(shown)) << mode;
        EXPECT_EQ(unevenBlockPixels(shown), 0) << mode;
    }
}

TEST_F(ScaledCube, BilinearBlendsInsideTheBlocksAndFsrKeepsEdgesSteeper) {
    const Capture bilinear = run("bilinear");
    ASSERT_FALSE(bilinear.bytes.empty());
    // A blend makes neighbours inside a block differ wherever the picture
    // changes; the cube fills a good part of the window.
    EXPECT_GT(unevenBlockPixels(bilinear), 5000);

    std::string log;
    const Capture fsr = run("fsr1",
                            {{"VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation"},
                             {"VK_LAYER_PATH", "/usr/share/vulkan/explicit_layer.d"},
                             {"VK_LOADER_DEBUG", "layer"}},
                            &log);
    ASSERT_FALSE(fsr.bytes.empty());
    EXPECT_FALSE(allBlack(fsr));
    EXPECT_GT(unevenBlockPixels(fsr), 5000) << "FSR is not a plain blit";
    EXPECT_GT(edgeSteepness(fsr), edgeSteepness(bilinear));
    ASSERT_NE(log.find("Insert instance layer \"VK_LAYER_KHRONOS_validation\""), std::string::npos)
        << "the validation layer did not run";
    EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
    EXPECT_EQ(log.find("VUID"), std::string::npos) << log;
}

}  // namespace
}  // namespace kestrelune::layer
