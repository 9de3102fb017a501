// vkcube recorded through the built layer, as a user would do it: the clip
// files it leaves, their depth planes, and the built tool scoring them.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "common/clip_file.h"
#include "common/layer_install.h"
#include "common/layer_manifest.h"
#include "tests/support/run_process.h"
#include "tests/support/test_env.h"
#include "tests/support/test_servers.h"
#include "tests/support/vkcube_run.h"

namespace kestrelune::layer {
namespace {

namespace fs = std::filesystem;
using kestrelune::test::ProcessResult;
using kestrelune::test::runProcess;
using Env = std::map<std::string, std::optional<std::string>>;

// vkcube's window and so its swapchain, on a screen without a window manager.
constexpr std::uint32_t kCubeSize = 500;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::vector<fs::path> filesIn(const fs::path& dir) {
    std::vector<fs::path> files;
    if (fs::exists(dir))
        for (const auto& entry : fs::directory_iterator(dir))
            files.push_back(entry.path());
    return files;
}

struct RecordedGame : ::testing::Test {
    kestrelune::test::TempDir dir;
    const fs::path clips = fs::path(dir.path()) / "clips" / "nested";

    static void SetUpTestSuite() {
        if (kestrelune::test::lavapipeIcd().empty()) GTEST_SKIP() << "no software GPU";
    }
    void SetUp() override {
        kestrelune::test::XServer::shared();
        kestrelune::test::writeFile(install::userManifestPath().string(),
                                    install::manifestText(LAYER_LIBRARY, true));
    }

    // vkcube drawing `frames` frames and exiting, recorded into `clips`.
    ProcessResult runCube(int frames, Env env) {
        env["KESTRELUNE_RECORD"] = clips.string();
        env["KESTRELUNE_RECORD_DELAY"] = "0";
        return runProcess({"vkcube", "--c", std::to_string(frames)}, env, {}, 120);
    }

    // vkcube recorded into `clips` until it has written `count` clips, then
    // closed as a window manager closes it. A clip starts only once the one
    // before is on disk, so on a busy machine no fixed number of frames is
    // sure to hold them all.
    ProcessResult runCubeUntilWritten(int count, Env env) {
        env["KESTRELUNE_RECORD"] = clips.string();
        env["KESTRELUNE_RECORD_DELAY"] = "0";
        kestrelune::test::VkcubeRun cube(env);
        ProcessResult r;
        if (!cube.waitForLog("kestrelune: recording: wrote ", count, std::chrono::minutes(3)))
            ADD_FAILURE() << "fewer than " << count << " clips were written";
        r.exitCode = cube.close();
        r.out = cube.out();
        r.err = cube.err();
        return r;
    }
};

TEST_F(RecordedGame, TwoClipsWithDepthUnderTheValidationLayerAndTheToolScoresThem) {
    const ProcessResult r =
        runCubeUntilWritten(2, {{"KESTRELUNE_RECORD_FRAMES", "3"},
                                {"KESTRELUNE_RECORD_CLIPS", "2"},
                                {"KESTRELUNE_DEPTH", "1"},
                                {"VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation"},
                                {"VK_LAYER_PATH", "/usr/share/vulkan/explicit_layer.d"},
                                {"VK_LOADER_DEBUG", "layer"}});
    const std::string all = r.out + r.err;
    ASSERT_EQ(r.exitCode, 0) << all;
    ASSERT_TRUE(contains(all, "Insert instance layer \"VK_LAYER_KHRONOS_validation\""))
        << "the validation layer did not run";
    EXPECT_FALSE(contains(all, "Validation Error")) << all;
    EXPECT_FALSE(contains(all, "VUID")) << all;

    EXPECT_TRUE(contains(r.err, "kestrelune: recording: 2 clips of 3 frames (500x500) into " +
                                    clips.string() + ", first in 0 s\n"))
        << r.err;
    const std::string pid = std::regex_replace(
        r.err, std::regex(R"([\s\S]*vkcube-([0-9]+)-clip1\.ksclip[\s\S]*)"), "$1");
    for (int n : {1, 2}) {
        const fs::path path = clips / ("vkcube-" + pid + "-clip" + std::to_string(n) + ".ksclip");
        EXPECT_TRUE(contains(r.err, "kestrelune: recording clip " + std::to_string(n) + "...\n"));
        EXPECT_TRUE(contains(r.err, "kestrelune: recording: wrote " + path.string() +
                                        " (3 frames, 500x500, depth)\n"))
            << r.err;
        ClipReader clip;
        std::string error;
        ASSERT_TRUE(clip.open(path, error)) << error;
        EXPECT_EQ(clip.header().width, kCubeSize);
        EXPECT_EQ(clip.header().height, kCubeSize);
        EXPECT_EQ(clip.header().frameCount, 3u);
        EXPECT_EQ(clip.header().flags, kClipFlagDepth) << "vkcube clears its depth to 1.0";
        EXPECT_EQ(fs::file_size(path), 24u + 8 * 3 + 2ull * 3 * kCubeSize * kCubeSize * 4);
        const auto& t = clip.timestamps();
        EXPECT_TRUE(t[0] < t[1] && t[1] < t[2]) << t[0] << " " << t[1] << " " << t[2];
        for (std::uint32_t k = 0; k < 3; ++k) {
            std::vector<float> depth;
            ASSERT_TRUE(clip.readDepth(k, depth, error)) << error;
            for (float d : depth)
                ASSERT_TRUE(d >= 0.0f && d <= 1.0f) << d;
        }
    }
    EXPECT_EQ(filesIn(clips).size(), 2u);

    // vkcube records its command buffers once, so its depth buffer is seen
    // in use only before the first present: the first frame carries it.
    ClipReader first;
    std::string error;
    ASSERT_TRUE(first.open(clips / ("vkcube-" + pid + "-clip1.ksclip"), error)) << error;
    std::vector<float> depth;
    ASSERT_TRUE(first.readDepth(0, depth, error)) << error;
    const float centre = depth[(kCubeSize / 2) * kCubeSize + kCubeSize / 2];
    const float corner = depth[5 * kCubeSize + 5];
    EXPECT_LT(centre, corner) << "the cube is nearer than the background";
    EXPECT_EQ(corner, 1.0f);

    const ProcessResult uuid = runProcess({LAVAPIPE_UUID_SCRIPT});
    ASSERT_EQ(uuid.exitCode, 0) << uuid.err;
    std::vector<std::string> args{KESTRELUNE_CLI, "fgtest", "--gpu",
                                  uuid.out.substr(0, uuid.out.find('\n'))};
    for (const fs::path& path : filesIn(clips)) {
        args.push_back("--clip");
        args.push_back(path.string());
    }
    const ProcessResult scored = runProcess(args, {}, {}, 280);
    // 0 and 2 both mean the clips were scored (2: not better than a blend).
    EXPECT_TRUE(scored.exitCode == 0 || scored.exitCode == 2) << scored.out << scored.err;
    for (int n : {1, 2})
        EXPECT_TRUE(
            std::regex_search(scored.out, std::regex("vkcube-" + pid + "-clip" + std::to_string(n) +
                                                     R"(\.ksclip +1 .*\(with depth\))")))
            << scored.out;
}

TEST_F(RecordedGame, WithoutDepthTrackingClipsCarryNoDepth) {
    const ProcessResult r =
        runCube(10, {{"KESTRELUNE_RECORD_FRAMES", "3"}, {"KESTRELUNE_RECORD_CLIPS", "1"}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto files = filesIn(clips);
    ASSERT_EQ(files.size(), 1u) << r.err;
    ClipReader clip;
    std::string error;
    ASSERT_TRUE(clip.open(files[0], error)) << error;
    EXPECT_EQ(clip.header().flags, 0u);
    EXPECT_EQ(fs::file_size(files[0]), 24u + 8 * 3 + 3ull * kCubeSize * kCubeSize * 4);
    EXPECT_TRUE(contains(r.err, " (3 frames, 500x500)\n")) << r.err;
}

// A resize gives the game a new swapchain and so a recorder of its own: its
// clip takes the process's next number instead of the first clip's file, and
// every "wrote" line stands for a file of its own.
TEST_F(RecordedGame, TheClipsOfTwoSwapchainsGetFilesOfTheirOwn) {
    kestrelune::test::VkcubeRun cube({{"KESTRELUNE_RECORD", clips.string()},
                                      {"KESTRELUNE_RECORD_DELAY", "0"},
                                      {"KESTRELUNE_RECORD_FRAMES", "3"},
                                      {"KESTRELUNE_RECORD_CLIPS", "1"}});
    const std::string wrote = "kestrelune: recording: wrote ";
    ASSERT_TRUE(cube.waitForLog(wrote)) << cube.err();
    {
        kestrelune::test::FakeWm wm;
        const xcb_window_t window = cube.window(wm);
        ASSERT_NE(window, 0u);
        const ProcessResult r =
            runProcess({"xdotool", "windowsize", std::to_string(window), "300", "300"}, {}, {}, 30);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    ASSERT_TRUE(cube.waitForLog(wrote, 2)) << cube.err();
    EXPECT_EQ(cube.close(), 0) << cube.err();

    const std::string err = cube.err();
    const std::string prefix = (clips / ("vkcube-" + std::to_string(cube.pid()))).string();
    EXPECT_TRUE(contains(err, wrote + prefix + "-clip1.ksclip (3 frames, 500x500)\n")) << err;
    EXPECT_TRUE(contains(err, wrote + prefix + "-clip2.ksclip (3 frames, 300x300)\n")) << err;
    EXPECT_EQ(kestrelune::test::occurrences(err, wrote), 2) << err;
    EXPECT_EQ(filesIn(clips).size(), 2u);
}

TEST_F(RecordedGame, ASwapchainDestroyedInTheMiddleOfAClipWritesNothing) {
    const ProcessResult r =
        runCube(8, {{"KESTRELUNE_RECORD_FRAMES", "100"}, {"KESTRELUNE_DEPTH", "1"}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "kestrelune: recording clip 1...\n")) << r.err;
    EXPECT_FALSE(contains(r.err, "wrote")) << r.err;
    EXPECT_TRUE(filesIn(clips).empty());
}

}  // namespace
}  // namespace kestrelune::layer
