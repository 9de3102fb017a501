// The built layer inside real programs, through the real Vulkan loader on
// the software GPU: vulkaninfo, and vkcube under an X server of the test's
// own, also with the Khronos validation layer below the layer.
#include <gtest/gtest.h>

#include <string>

#include "common/config_file.h"
#include "common/layer_install.h"
#include "common/layer_manifest.h"
#include "tests/support/run_process.h"
#include "tests/support/test_env.h"
#include "tests/support/test_servers.h"

namespace kestrelune::layer {
namespace {

using kestrelune::test::runProcess;
using kestrelune::test::writeFile;
using Env = std::map<std::string, std::optional<std::string>>;

// Frames vkcube draws per run: enough to go through swapchain creation and
// many presents, few enough for two cores.
constexpr const char* kFrames = "300";
constexpr const char* kValidationFrames = "60";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct LoaderTest : ::testing::Test {
    // Installs the build's library for this test program's user, in click
    // mode (always on) or launch mode, and a configuration that reports
    // another GPU.
    void install(bool alwaysOn) {
        writeFile(install::userManifestPath().string(),
                  install::manifestText(LAYER_LIBRARY, alwaysOn));
        writeFile(config::configPath().string(), "[defaults]\nreport_gpu = \"10de:2484\"\n");
    }
    static void SetUpTestSuite() {
        if (kestrelune::test::lavapipeIcd().empty()) GTEST_SKIP() << "no software GPU";
    }
};

constexpr const char* kReportLine = ": reporting the GPU as NVIDIA GeForce RTX 3070 (10de:2484)\n";

TEST_F(LoaderTest, VulkaninfoShowsTheReportedGpuAndDisablingKeepsTheLayerOut) {
    install(true);
    auto result = runProcess({"vulkaninfo", "--summary"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(contains(result.out, "VK_LAYER_KESTRELUNE_frame_generation")) << result.out;
    EXPECT_TRUE(contains(result.out, "= NVIDIA GeForce RTX 3070\n")) << result.out;
    EXPECT_TRUE(contains(result.out, "vendorID           = 0x10de\n")) << result.out;
    EXPECT_TRUE(contains(result.out, "deviceID           = 0x2484\n")) << result.out;
    EXPECT_TRUE(contains(result.err, std::string("kestrelune: vulkaninfo") + kReportLine))
        << result.err;

    auto disabled = runProcess({"vulkaninfo", "--summary"}, {{"DISABLE_KESTRELUNE", "1"}});
    ASSERT_EQ(disabled.exitCode, 0) << disabled.err;
    EXPECT_FALSE(contains(disabled.out, "RTX 3070")) << disabled.out;
    EXPECT_FALSE(contains(disabled.err, "kestrelune")) << disabled.err;
}

TEST_F(LoaderTest, InLaunchModeOnlyKestreluneOneLoadsTheLayer) {
    install(false);
    auto without = runProcess({"vulkaninfo", "--summary"});
    ASSERT_EQ(without.exitCode, 0) << without.err;
    EXPECT_FALSE(contains(without.out, "RTX 3070"));
    EXPECT_FALSE(contains(without.err, "kestrelune")) << without.err;

    auto with = runProcess({"vulkaninfo", "--summary"}, {{"KESTRELUNE", "1"}});
    ASSERT_EQ(with.exitCode, 0) << with.err;
    EXPECT_TRUE(contains(with.out, "= NVIDIA GeForce RTX 3070\n")) << with.out;
}

TEST_F(LoaderTest, VkcubeRunsActiveWithTheProfileLine) {
    kestrelune::test::XServer::shared();
    install(false);
    auto result = runProcess({"vkcube", "--c", kFrames}, {{"KESTRELUNE", "1"}});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_TRUE(contains(result.err,
                         "kestrelune: vkcube: profile \"Default\" (frame gen on, 2x, "
                         "flow 1.00, scaling off at 100%)\n"))
        << result.err;
    EXPECT_TRUE(contains(result.err, "Selected GPU 0: NVIDIA GeForce RTX 3070")) << result.err;

    // Launch mode without the variable: the layer stays out.
    auto without = runProcess({"vkcube", "--c", "10"});
    ASSERT_EQ(without.exitCode, 0) << without.err;
    EXPECT_FALSE(contains(without.err, "kestrelune")) << without.err;
    EXPECT_FALSE(contains(without.err, "RTX 3070")) << without.err;
}

TEST_F(LoaderTest, InClickModeTheLayerIsLoadedButIdle) {
    kestrelune::test::XServer::shared();
    install(true);
    auto result = runProcess({"vkcube", "--c", "60"});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_TRUE(contains(result.err, std::string("kestrelune: vkcube") + kReportLine))
        << result.err;
    EXPECT_FALSE(contains(result.err, "profile")) << result.err;
    EXPECT_TRUE(contains(result.err, "Selected GPU 0: NVIDIA GeForce RTX 3070")) << result.err;
}

TEST_F(LoaderTest, TheValidationLayerBelowFindsNoErrorInAnActiveRun) {
    kestrelune::test::XServer::shared();
    install(true);
    const Env env{{"KESTRELUNE", "1"},
                  {"VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation"},
                  {"VK_LAYER_PATH", "/usr/share/vulkan/explicit_layer.d"}};
    auto result = runProcess({"vkcube", "--c", kValidationFrames}, env);
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_TRUE(contains(result.err, "kestrelune: vkcube: profile")) << result.err;
    const std::string all = result.out + result.err;
    EXPECT_FALSE(contains(all, "Validation Error")) << all;
    EXPECT_FALSE(contains(all, "VUID")) << all;
    EXPECT_FALSE(contains(all, "UNASSIGNED")) << all;

    // The same set-up does report errors where there are some.
    auto control = runProcess({"vkcube", "--c", "3", "--force_errors"}, env);
    EXPECT_TRUE(contains(control.out + control.err, "Validation Error"))
        << "the validation layer did not run";
}

TEST_F(LoaderTest, TheValidationLayerBelowFindsNoErrorInAProgramWithoutSurfaces) {
    install(true);
    const Env env{{"KESTRELUNE", "1"},
                  {"VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation"},
                  {"VK_LAYER_PATH", "/usr/share/vulkan/explicit_layer.d"}};
    // Vulkan 1.0 with the properties2 extension asks for the device UUID by
    // the extension's name; 1.3 by the core one.
    for (const char* version : {"1.0", "1.3"}) {
        SCOPED_TRACE(version);
        auto result = runProcess({HEADLESS_VULKAN, version}, env);
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
        EXPECT_TRUE(contains(result.out, "headless run done")) << result.out;
        EXPECT_TRUE(contains(result.err, "kestrelune: headless_vulkan: profile")) << result.err;
        const std::string all = result.out + result.err;
        EXPECT_FALSE(contains(all, "Validation Error")) << all;
        EXPECT_FALSE(contains(all, "VUID")) << all;
        EXPECT_FALSE(contains(all, "UNASSIGNED")) << all;
    }
}

TEST_F(LoaderTest, TheLayerNeverWritesTheEnvironment) {
    // Other threads of the game may read the environment at any moment, and
    // glibc leaves writing it meanwhile undefined: the library imports none
    // of the functions that would.
    auto symbols = runProcess({"nm", "-D", "--undefined-only", LAYER_LIBRARY});
    ASSERT_EQ(symbols.exitCode, 0) << symbols.err;
    ASSERT_TRUE(contains(symbols.out, "getenv")) << symbols.out;
    for (const char* writer : {" setenv", " unsetenv", " putenv", " clearenv"})
        EXPECT_FALSE(contains(symbols.out, writer)) << writer;
}

}  // namespace
}  // namespace kestrelune::layer
