// The tool as built, not a copy: `layer install` must find the layer built
// beside it, so a user can install straight from the build tree.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/layer_install.h"
#include "tests/support/run_process.h"
#include "tests/support/test_env.h"

namespace kestrelune::test {
namespace {

namespace fs = std::filesystem;

TEST(CliLayerCommand, InstallFromTheBuildTreeNamesTheBuiltLayer) {
    const ProcessResult r = runProcess({BUILT_CLI, "layer", "install"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const install::LayerInstallStatus status =
        install::layerInstallStatus(fs::canonical(BUILT_LAYER));
    EXPECT_TRUE(status.installed);
    EXPECT_EQ(status.recordedLibrary, fs::canonical(BUILT_LAYER).string());
    EXPECT_TRUE(status.pointsHere);
    std::string error;
    EXPECT_TRUE(install::uninstallLayer(error)) << error;
}

}  // namespace
}  // namespace kestrelune::test
