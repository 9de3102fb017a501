// Test main shared by every test program. Before any test runs it gives the
// program a private HOME, XDG directories and runtime directory, clears the
// variables that would change what the code under test does, and pins the
// Vulkan loader to the software GPU, so tests never touch the developer's
// own configuration, layer install or running games.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/test_env.h"

namespace kestrelune::test {

namespace {
std::string g_root;

void removeRoot() {
    std::error_code ec;
    if (!g_root.empty()) std::filesystem::remove_all(g_root, ec);
}

void prepareEnvironment() {
    char pattern[] = "/tmp/kestrelune-test-XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    g_root = pattern;
    std::atexit(removeRoot);

    auto dir = [](const std::string& name) {
        std::string path = g_root + "/" + name;
        std::filesystem::create_directories(path);
        ::chmod(path.c_str(), 0700);
        return path;
    };
    ::setenv("HOME", dir("home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", dir("config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", dir("data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir("xdg-run").c_str(), 1);
    ::setenv("KESTRELUNE_RUNTIME_DIR", dir("kestrelune-run").c_str(), 1);
    for (const char* name :
         {"KESTRELUNE", "KESTRELUNE_CONFIG", "KESTRELUNE_PROFILE", "KESTRELUNE_LOG",
          "KESTRELUNE_TRACE", "KESTRELUNE_RUN", "APPIMAGE", "DISABLE_KESTRELUNE", "DISPLAY",
          "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "VK_INSTANCE_LAYERS", "VK_LAYER_PATH",
          "VK_LOADER_LAYERS_ENABLE", "VK_LOADER_LAYERS_DISABLE"})
        ::unsetenv(name);
    // Keep the implicit layers of the machine out: only a test's own manifest
    // (below XDG_DATA_HOME) should be found.
    ::setenv("XDG_DATA_DIRS", dir("data-dirs").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", dir("config-dirs").c_str(), 1);
    if (!std::getenv("VK_DRIVER_FILES") && !std::getenv("VK_ICD_FILENAMES")) {
        std::string icd = lavapipeIcd();
        if (!icd.empty()) {
            ::setenv("VK_DRIVER_FILES", icd.c_str(), 1);
            ::setenv("VK_ICD_FILENAMES", icd.c_str(), 1);
        }
    }
}
}  // namespace

const std::string& testRoot() {
    return g_root;
}

}  // namespace kestrelune::test

int main(int argc, char** argv) {
    kestrelune::test::prepareEnvironment();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
