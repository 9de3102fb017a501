// The installed manifest as the real Vulkan loader reads it. The library it
// names is a stub that is no layer: the loader's own log shows whether it
// chose to load it, which is all the manifest decides.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "common/layer_install.h"
#include "tests/support/run_process.h"
#include "tests/support/test_env.h"

namespace kestrelune::install {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::optional<std::string>>;

void install(const fs::path& library, bool alwaysOn) {
    std::string error;
    ASSERT_TRUE(installLayer(library, alwaysOn, error)) << error;
}

// Whether a vulkaninfo started with `env` had the loader load `library`.
bool loads(const fs::path& library, Env env) {
    env["VK_LOADER_DEBUG"] = "layer";
    const auto r = test::runProcess({"vulkaninfo", "--summary"}, env);
    return (r.out + r.err).find("Loading layer library " + library.string()) != std::string::npos;
}

TEST(LayerManifestLoader, VulkaninfoListsTheInstalledLayer) {
    install(STUB_LIBRARY, false);
    const auto r = test::runProcess({"vulkaninfo", "--summary"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("VK_LAYER_KESTRELUNE_frame_generation"), std::string::npos) << r.out;
}

TEST(LayerManifestLoader, HookModeDecidesWhichProgramsGetTheLayer) {
    const fs::path library = STUB_LIBRARY;
    const struct {
        bool alwaysOn;
        Env env;
        bool loaded;
    } cases[] = {
        {false, {}, false},
        {false, {{"KESTRELUNE", "1"}}, true},
        {false, {{"KESTRELUNE", "true"}}, false},
        {false, {{"KESTRELUNE", "1"}, {"DISABLE_KESTRELUNE", "1"}}, false},
        {true, {}, true},
        {true, {{"DISABLE_KESTRELUNE", "1"}}, false},
    };
    for (const auto& c : cases) {
        install(library, c.alwaysOn);
        std::string what = c.alwaysOn ? "click mode" : "launch mode";
        for (const auto& [name, value] : c.env)
            what += " " + name + "=" + value.value_or("");
        EXPECT_EQ(loads(library, c.env), c.loaded) << what;
    }
}

TEST(LayerManifestLoader, AwkwardLibraryPathReachesTheLoaderIntact) {
    test::TempDir dir;
    const fs::path library = fs::path(dir.file("a \"quoted\\ dir\nwith\ta break")) / "lib.so";
    fs::create_directories(library.parent_path());
    fs::copy_file(STUB_LIBRARY, library);
    install(library, true);
    EXPECT_TRUE(loads(library, {}));
}

}  // namespace
}  // namespace kestrelune::install
