// `run`: argument scan, the environment handed on, and failure to start.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/run_command.h"
#include "tests/cli/commands/cli_fixtures.h"

namespace kestrelune::test {
namespace {

using Words = std::vector<std::string>;

// The cases show how parsing works. Leading -p/--profile NAME pairs are taken, and the last one
// wins. "--" ends the options and only the first one is consumed. The first other word, even an
// unknown option such as "-x", starts the command. A profile option without a name, or with "--"
// as its name, empties the whole request, dropping any earlier profile too.
TEST(CliParseRunArguments, Cases) {
    struct Case {
        Words args;
        std::optional<std::string> profile;
        Words command;
    };
    const Case cases[] = {
        {{"--", "vkcube"}, std::nullopt, {"vkcube"}},
        {{"vkcube", "--c", "5"}, std::nullopt, {"vkcube", "--c", "5"}},
        {{"-p", "A", "--", "game", "-p", "x"}, "A", {"game", "-p", "x"}},
        {{"-p", "A", "--profile", "B", "game"}, "B", {"game"}},
        {{"--profile", "My Game", "--", "--", "x"}, "My Game", {"--", "x"}},
        {{"-p"}, std::nullopt, {}},  // a profile option without its name
        {{"--profile"}, std::nullopt, {}},
        {{"-p", "A", "-p"}, std::nullopt, {}},
        {{"-p", "--", "vkcube"}, std::nullopt, {}},  // "--" is no profile name
        {{"--profile", "--", "vkcube"}, std::nullopt, {}},
        {{"-p", "A", "-p", "--", "vkcube"}, std::nullopt, {}},
        {{"-p", "A", "--", "-p"}, "A", {"-p"}},
        {{"--"}, std::nullopt, {}},
        {{"-p", "A"}, "A", {}},
        {{}, std::nullopt, {}},
        {{"-x", "-p", "A"}, std::nullopt, {"-x", "-p", "A"}},
    };
    for (const Case& c : cases) {
        const cli::RunRequest r = cli::parseRunArguments(c.args);
        std::string shown;
        for (const auto& a : c.args)
            shown += " " + a;
        EXPECT_EQ(r.profile, c.profile) << shown;
        EXPECT_EQ(r.command, c.command) << shown;
    }
}

// A data directory of the test's own for the tool, holding a user layer
// manifest or not; what the manifest says does not matter to `run`.
class DataHome {
public:
    // The optional user manifest is written under vulkan/implicit_layer.d in a private folder.
    // env() points XDG_DATA_HOME there, so the child's install check looks only at this folder.
    explicit DataHome(bool withManifest) {
        if (withManifest)
            writeFile(dir_.file("vulkan/implicit_layer.d/VkLayer_kestrelune.json"), "{}\n");
    }
    std::map<std::string, std::optional<std::string>> env() const {
        return {{"XDG_DATA_HOME", dir_.path()}};
    }

private:
    TempDir dir_;
};

Words lines(const std::string& text) {
    Words out;
    std::istringstream in(text);
    // getline also returns a last line that has no trailing newline.
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

bool hasLine(const Words& all, const std::string& line) {
    return std::find(all.begin(), all.end(), line) != all.end();
}

bool hasPrefix(const Words& all, const std::string& prefix) {
    for (const auto& line : all)
        if (line.rfind(prefix, 0) == 0) return true;
    return false;
}

TEST(CliRunCommand, EnablesTheLayerWithTheLastProfile) {
    // env prints the environment it was started with. The preset KESTRELUNE=0 must be overwritten
    // and DISABLE_KESTRELUNE removed.
    const ProcessResult r = runCli({"run", "-p", "A", "-p", "B", "--", "env"},
                                   {{"DISABLE_KESTRELUNE", "1"}, {"KESTRELUNE", "0"}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const Words env = lines(r.out);
    EXPECT_TRUE(hasLine(env, "KESTRELUNE=1"));
    EXPECT_TRUE(hasLine(env, "KESTRELUNE_PROFILE=B"));
    EXPECT_FALSE(hasPrefix(env, "DISABLE_KESTRELUNE="));
}

TEST(CliRunCommand, WithoutAProfileTheVariableIsLeftAsItWas) {
    const Words unset = lines(runCli({"run", "env"}).out);
    EXPECT_TRUE(hasLine(unset, "KESTRELUNE=1"));
    EXPECT_FALSE(hasPrefix(unset, "KESTRELUNE_PROFILE="));
    // Without -p, a KESTRELUNE_PROFILE that is already set is passed through unchanged.
    const Words inherited = lines(runCli({"run", "env"}, {{"KESTRELUNE_PROFILE", "Mine"}}).out);
    EXPECT_TRUE(hasLine(inherited, "KESTRELUNE_PROFILE=Mine"));
}

TEST(CliRunCommand, ArgumentsReachTheProgramUnchangedWithoutAShell) {
    // printf repeats "%s|" for each argument. Quotes, $, ; and * come out literally, which shows
    // that no shell expanded them.
    const ProcessResult r =
        runCli({"run", "--", "printf", "%s|", "a b", "$HOME", "; echo no", "`id`", "*"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "a b|$HOME|; echo no|`id`|*|");
}

TEST(CliRunCommand, AProgramThatCannotStartExitsWith127) {
    // The manifest is installed so that stderr holds only the start failure and not the
    // missing-layer notice.
    const DataHome installed(true);
    struct Case {
        Words args;
        std::string err;
    };
    // The exit code is 127 and stderr gets "<program>: <system error>". "/" is a directory, so
    // starting it is refused.
    const Case cases[] = {
        {{"run", "--", "kestrelune-no-such-program"},
         "kestrelune-no-such-program: No such file or directory\n"},
        {{"run", "-p", "A", "/"}, "/: Permission denied\n"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = runCli(c.args, installed.env());
        EXPECT_EQ(r.exitCode, 127) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST(CliLayerMissingNotice, OnlyWhenNoManifestWouldLoadTheLayer) {
    const std::string notice =
        "the Kestrelune layer is not installed, so the program runs without it "
        "(install it with: kestrelune-cli layer install)\n";
    // The notice is printed only when neither a per-user install nor a system manifest exists.
    const struct {
        bool installed, systemManifest;
        std::string out;
    } cases[] = {
        {false, false, notice},
        {true, false, ""},
        {false, true, ""},
        {true, true, ""},
    };
    for (const auto& c : cases) {
        install::LayerInstallStatus status;
        status.installed = c.installed;
        status.systemManifest = c.systemManifest;
        EXPECT_EQ(cli::layerMissingNotice(status), c.out) << c.installed << c.systemManifest;
    }
}

TEST(CliRunCommand, SaysSoWhenTheLayerIsNotInstalledAndRunsTheProgram) {
    const Words command = {"run", "--", "sh", "-c", "echo ran; exit 3"};
    ProcessResult r = runCli(command, DataHome(false).env());
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "ran\n");
    // A default status has both flags off, so this is the notice. The check that follows makes
    // sure it is not empty, so the comparison shows something.
    EXPECT_EQ(r.err, cli::layerMissingNotice({}));
    EXPECT_NE(r.err, "");

    // With the manifest present the program's own output and exit code are the same, and stderr
    // stays empty.
    r = runCli(command, DataHome(true).env());
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "ran\n");
    EXPECT_EQ(r.err, "");
}

TEST(CliRunCommand, TheExitCodeIsTheProgramsOwn) {
    EXPECT_EQ(runCli({"run", "--", "sh", "-c", "exit 7"}).exitCode, 7);
}

}  // namespace
}  // namespace kestrelune::test
