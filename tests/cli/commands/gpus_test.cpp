// `gpus` on the software GPU, and the install seen by the Vulkan loader.
#include <gtest/gtest.h>

#include <regex>

#include "cli/gpus_command.h"
#include "common/gpu_list.h"
#include "tests/cli/commands/cli_fixtures.h"

namespace kestrelune::test {
namespace {

TEST(CliGpusCommand, ReportsLavapipe) {
    const ProcessResult r = runCli({"gpus"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Without the multiline flag, ^ anchors at the very start of the output, so the first device
    // listed must be index 0 and named llvmpipe.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("^\\[0\\] llvmpipe")));
    EXPECT_NE(r.out.find("    vendor   Software (10005:0000), CPU\n"), std::string::npos);
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n    uuid     [0-9a-f]{32}\n")));
    EXPECT_NE(r.out.find(" | ext. semaphores no | "), std::string::npos);
    EXPECT_NE(r.out.find("    frame generation: NOT supported, dual-GPU sharing: not supported\n"),
              std::string::npos);

    // The same GPUs as the shared enumeration sees them, line for line.
    std::string error;
    // The program's output must equal gpuReport applied to an in-process enumeration, which ties
    // the printed report to the shared enumeration line for line.
    const auto gpus = gpu::enumerateGpus(error);
    ASSERT_FALSE(gpus.empty()) << error;
    EXPECT_EQ(r.out, cli::gpuReport(gpus));
}

TEST(CliGpusCommand, NoDriver) {
    // The current and the older loader variables both point at a missing file, so no driver is
    // found. The regex accepts any VkResult code from the failed instance creation.
    const ProcessResult r = runCli({"gpus"}, {{"VK_DRIVER_FILES", "/nonexistent/icd.json"},
                                              {"VK_ICD_FILENAMES", "/nonexistent/icd.json"}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex("no GPUs found: vkCreateInstance failed \\(-?[0-9]+\\); is a Vulkan "
                          "driver installed\\?\n")))
        << r.err;
}

// Any failure to run vulkaninfo leaves its output without the layer name, so it reads as not
// listed.
bool loaderListsTheLayer() {
    const ProcessResult r = runProcess({"vulkaninfo", "--summary"});
    return r.out.find("VK_LAYER_KESTRELUNE_frame_generation") != std::string::npos;
}

TEST(CliLayerInstall, TheLoaderSeesTheManifestUntilItIsRemoved) {
    ProgramCopy copy;
    // This is a precondition: if the layer were already installed, the later checks would prove
    // nothing.
    ASSERT_FALSE(loaderListsTheLayer());
    ASSERT_EQ(copy.run({"layer", "install"}).exitCode, 0);
    EXPECT_TRUE(loaderListsTheLayer());
    ASSERT_EQ(copy.run({"layer", "uninstall"}).exitCode, 0);
    EXPECT_FALSE(loaderListsTheLayer());
}

}  // namespace
}  // namespace kestrelune::test
