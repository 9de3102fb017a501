// `profiles` through the real program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "cli/profiles_command.h"
#include "common/config_file.h"
#include "tests/cli/commands/cli_fixtures.h"

namespace kestrelune::test {
namespace {

// The expected path comes from configPath() in this process, and the child is given no
// KESTRELUNE_CONFIG here, so both resolve the same location. Nothing exists there, so the output
// is that path marked as not created, then one line for a default-constructed Profile.
TEST(CliProfilesCommand, WithoutAFileShowsTheBuiltInDefault) {
    const ProcessResult r = runCli({"profiles"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "config " + config::configPath().string() + " (not created yet)\n" +
                         cli::profileLine(config::Profile{}));
    EXPECT_EQ(r.err, "");
}

TEST(CliProfilesCommand, DefaultThenGamesInFileOrder) {
    config::Config cfg;
    cfg.defaults.multiplier = 3;
    config::Profile zeta;
    zeta.name = "Zeta";
    zeta.match = {"zeta.exe"};
    config::Profile alpha;
    alpha.name = "Alpha";
    alpha.adaptive = true;
    alpha.minBaseFps = 30;
    cfg.games = {zeta, alpha};
    TempDir dir;
    // The space in the file name checks that the path reaches the child through the environment
    // and comes back in the output unchanged.
    const std::string path = dir.file("my config.toml");
    std::string error;
    ASSERT_TRUE(config::saveConfig(cfg, path, error)) << error;

    const ProcessResult r = runCli({"profiles"}, {{"KESTRELUNE_CONFIG", path}});
    EXPECT_EQ(r.exitCode, 0);
    // The expected lines are built from what loadConfig reads back rather than from cfg. Anything
    // the save and load round trip changes is therefore on both sides of the comparison.
    const config::Config loaded = config::loadConfig(path);
    EXPECT_EQ(r.out, "config " + path + "\n" + cli::profileLine(loaded.defaults) +
                         cli::profileLine(loaded.games.at(0)) +
                         cli::profileLine(loaded.games.at(1)));
    EXPECT_NE(r.out.find("  Default              fg on   3x"), std::string::npos);
    EXPECT_NE(r.out.find("  Zeta "), std::string::npos);
    // Games are listed in file order and are not sorted by name; Zeta was saved first.
    EXPECT_LT(r.out.find("  Zeta "), r.out.find("  Alpha "));
}

TEST(CliProfilesCommand, ABrokenFileIsAnErrorLineNotAFailure) {
    TempDir dir;
    const std::string broken = dir.file("config.toml");
    writeFile(broken, "hook_mode = = 1\n[defaults\n");
    // A circle of links is no missing file: it says why, not "not created yet",
    // also when the circle is in a folder above the file, which cannot then
    // be looked at; so is a path below a file.
    const std::string loop = dir.file("loop.toml");
    // The two links name each other, so opening either one fails with too many levels of links.
    std::filesystem::create_symlink(dir.file("back.toml"), loop);
    std::filesystem::create_symlink(loop, dir.file("back.toml"));
    // The same kind of circle, used as a folder, makes the lookup fail on a directory above the
    // file.
    std::filesystem::create_symlink(dir.file("up"), dir.file("down"));
    std::filesystem::create_symlink(dir.file("down"), dir.file("up"));
    const std::string underLoop = dir.file("down/config.toml");
    const std::string underFile = broken + "/config.toml";
    for (const auto& [path, error] :
         {std::pair<std::string, std::string>{broken, ""},
          {loop, "cannot open " + loop + ": Too many levels of symbolic links\n"},
          {underLoop, "cannot open " + underLoop + ": Too many levels of symbolic links\n"},
          {underFile, "cannot open " + underFile + ": Not a directory\n"}}) {
        SCOPED_TRACE(path);
        const ProcessResult r = runCli({"profiles"}, {{"KESTRELUNE_CONFIG", path}});
        EXPECT_EQ(r.exitCode, 0);
        const std::string first = "config " + path + "\n";
        ASSERT_EQ(r.out.substr(0, first.size()), first);
        // The parser's own words for the broken file; the system's for the circle.
        EXPECT_EQ(r.out.substr(first.size(), 7 + error.size()), "error  " + error);
        // The default profile line still follows the error line.
        EXPECT_NE(r.out.find("\n  Default "), std::string::npos);
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
}  // namespace kestrelune::test
