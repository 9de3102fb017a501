// `layer`, `layer install` and `layer uninstall` through copies of the real
// program with a stand-in layer library next to them.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/config_file.h"
#include "common/layer_install.h"
#include "tests/cli/commands/cli_fixtures.h"
#include "tests/support/golden_manifest.h"

namespace kestrelune::test {
namespace {

namespace fs = std::filesystem;

std::string manifestPath() {
    return install::userManifestPath().string();
}

// This is the expected `layer` output: three lines whose labels are padded to ten columns, with
// library, manifest path and install state.
std::string status(const std::string& library, const std::string& installed) {
    return "library   " + library + "\nmanifest  " + manifestPath() + "\ninstalled " + installed +
           "\n";
}

// A fatal ASSERT inside this void helper returns only from the helper, not from the calling test.
void saveHookMode(const std::string& path, int hookMode) {
    config::Config cfg;
    cfg.hookMode = hookMode;
    std::string error;
    ASSERT_TRUE(config::saveConfig(cfg, path, error)) << error;
}

TEST(CliLayerCommand, StatusWithoutALibraryNextToTheProgram) {
    ProgramCopy copy(false);
    const ProcessResult r = copy.run({"layer"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, status("(not found next to this program)", "no"));
    EXPECT_EQ(r.err, "");
}

TEST(CliLayerCommand, InstallFollowsTheHookModeOfTheConfigFile) {
    ProgramCopy copy;
    TempDir dir;
    const std::string launch = dir.file("launch.toml"), click = dir.file("click.toml");
    const std::string broken = dir.file("broken.toml");
    saveHookMode(launch, 1);
    saveHookMode(click, 0);
    // The unclosed array makes this file unparsable.
    writeFile(broken, "hook_mode = [\n");
    struct Case {
        const char* what;
        std::optional<std::string> config;
        bool alwaysOn;
    };
    // Only launch mode (1) installs the layer without always-on. No config file, click mode (0)
    // and an unparsable file all give always-on.
    const Case cases[] = {
        {"no config file", std::nullopt, true},
        {"launch mode", launch, false},
        {"click mode", click, true},
        {"unparsable file", broken, true},
    };
    for (const Case& c : cases) {
        const ProcessResult r = copy.run({"layer", "install"}, {{"KESTRELUNE_CONFIG", c.config}});
        EXPECT_EQ(r.exitCode, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, status(copy.library(), "yes")) << c.what;
        EXPECT_EQ(readFile(manifestPath()), goldenManifest(copy.library(), c.alwaysOn)) << c.what;
    }
}

TEST(CliLayerCommand, UninstallRemovesTheManifestAndIsQuietWhenNothingIsThere) {
    ProgramCopy copy;
    ASSERT_EQ(copy.run({"layer", "install"}).exitCode, 0);
    // In the second round no manifest is left, yet uninstall must still succeed and print the same
    // status.
    for (int round = 0; round < 2; ++round) {
        const ProcessResult r = copy.run({"layer", "uninstall"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, status(copy.library(), "no"));
        EXPECT_FALSE(fs::exists(manifestPath()));
    }
}

TEST(CliLayerCommand, AManifestOfAnotherCopyPointsThere) {
    ProgramCopy copy;
    // A manifest naming another library reports "yes" together with that path. A manifest without
    // a library path reports an empty one.
    writeFile(manifestPath(), install::manifestText("/opt/other/libVkLayer_kestrelune.so", true));
    EXPECT_EQ(copy.run({"layer"}).out,
              status(copy.library(), "yes (points to /opt/other/libVkLayer_kestrelune.so)"));
    writeFile(manifestPath(),
              "{ \"layer\": { \"name\": \"VK_LAYER_KESTRELUNE_frame_generation\" } }");
    EXPECT_EQ(copy.run({"layer"}).out, status(copy.library(), "yes (points to )"));
}

TEST(CliLayerCommand, ALibraryPathWithAQuoteIsEscaped) {
    // The directory name holds a quote and a backslash, and the manifest must escape each with a
    // backslash.
    ProgramCopy copy(true, "we\"ird\\dir");
    const ProcessResult r = copy.run({"layer", "install"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string escaped;
    // For example, we"ird\dir becomes we\"ird\\dir.
    for (char c : copy.library()) {
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    EXPECT_EQ(readFile(manifestPath()), goldenManifest(escaped, true));
    EXPECT_EQ(r.out, status(copy.library(), "yes"));
}

TEST(CliLayerCommand, PortableRunInstallsAPerUserCopy) {
    ProgramCopy copy;
    const std::string userCopy = install::userLibraryPath().string();
    // With KESTRELUNE_RUN=1, install copies the library to a per-user path and points the manifest
    // there instead of beside the program.
    const std::map<std::string, std::optional<std::string>> portable{{"KESTRELUNE_RUN", "1"}};
    ProcessResult r = copy.run({"layer", "install"}, portable);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, status(copy.library(), "yes"));
    EXPECT_EQ(readFile(manifestPath()), goldenManifest(userCopy, true));
    EXPECT_EQ(readFile(userCopy), readFile(copy.library()));

    // A newer library next to the program: the old per-user copy is not it.
    writeFile(copy.library(), "a newer build of the layer");
    EXPECT_EQ(copy.run({"layer"}, portable).out,
              status(copy.library(), "yes (points to " + userCopy + ")"));

    // A portable uninstall removes both the manifest and the per-user library copy.
    r = copy.run({"layer", "uninstall"}, portable);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::exists(manifestPath()));
    EXPECT_FALSE(fs::exists(userCopy));
}

TEST(CliLayerCommand, Errors) {
    ProgramCopy without(false);
    ProcessResult r = without.run({"layer", "install"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    // The error names the program's directory in canonical form.
    EXPECT_EQ(r.err, "cannot find libVkLayer_kestrelune.so next to " +
                         fs::canonical(without.directory()).string() + "\n");

    // A regular file where a directory of the manifest path should be.
    ProgramCopy copy;
    TempDir dir;
    writeFile(dir.file("data"), "not a directory");
    // XDG_DATA_HOME points at a regular file, so the directories under it cannot be created. The
    // error names the full manifest path.
    r = copy.run({"layer", "install"}, {{"XDG_DATA_HOME", dir.file("data")}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "cannot write " + dir.file("data") +
                         "/vulkan/implicit_layer.d/VkLayer_kestrelune.json\n");

    // A manifest path that is a directory with contents cannot be removed.
    fs::create_directories(manifestPath() + "/held");
    r = copy.run({"layer", "uninstall"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    // The wording comes from the filesystem error, so only its shape is checked.
    EXPECT_FALSE(r.err.empty());
    // find returns the first newline. Equality with size() - 1 means there is exactly one newline,
    // and it comes at the end.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);
}

}  // namespace
}  // namespace kestrelune::test
