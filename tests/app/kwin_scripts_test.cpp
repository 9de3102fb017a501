/*
 * Checks the texts of the two KWin scripts, the raw bytes of the X11 fullscreen request, and where
 * and how script files are written. runtimeFilePath accepts only a private, real directory named
 * by XDG_RUNTIME_DIR. writeScriptFile leaves the file private and refuses links, FIFOs and missing
 * directories. Each case sets the environment itself through ScopedEnv, so the cases do not depend
 * on one another.
 */
#include "app/kwin/kwin_scripts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "app/kwin/script_file.h"
#include "app/kwin/x11_fullscreen.h"
#include "tests/support/test_env.h"

namespace kestrelune::ui {
namespace {

using test::ScopedEnv;
using test::TempDir;

TEST(KwinScripts, ProbeScriptCallsTheAppsOwnNameBack) {
    EXPECT_EQ(probeScriptText(),
              "const w = workspace.activeWindow;\n"
              "callDBus(\"org.kestrelune.Kestrelune\", \"/Probe\", "
              "\"org.kestrelune.Kestrelune.Probe\", \"report\",\n"
              "         w ? w.pid : 0, w ? String(w.resourceClass) : \"\", w ? String(w.caption) "
              ": \"\");\n");
}

// Only the pid and the true/false literal change between the two calls, which shows both are
// spliced into the same loop text.
TEST(KwinScripts, FullscreenScriptNamesThePidAndTheState) {
    EXPECT_EQ(fullscreenScriptText(4242, true),
              "for (const w of workspace.windowList()) {\n"
              "    if (w.pid === 4242 && w.normalWindow) w.fullScreen = true;\n"
              "}\n");
    EXPECT_EQ(fullscreenScriptText(7, false),
              "for (const w of workspace.windowList()) {\n"
              "    if (w.pid === 7 && w.normalWindow) w.fullScreen = false;\n"
              "}\n");
}

// The whole 32-byte event is compared with a fixed table; the static_assert makes sure memcpy
// copies the entire struct and nothing past it.
TEST(KwinScripts, X11RequestBytes) {
    const xcb_client_message_event_t on = fullscreenRequest(0x00A00001, 301, 302, true);
    unsigned char bytes[32];
    static_assert(sizeof on == sizeof bytes);
    std::memcpy(bytes, &on, sizeof bytes);
    const unsigned char expected[32] = {33, 32, 0, 0, 0x01, 0x00, 0xA0, 0x00, 45, 1, 0,
                                        0,  1,  0, 0, 0,    46,   1,    0,    0,  0, 0,
                                        0,  0,  1, 0, 0,    0,    0,    0,    0,  0};
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);
    // The second call only checks that the first data word is 0 when the state is off.
    EXPECT_EQ(fullscreenRequest(5, 301, 302, false).data.data32[0], 0u) << "off removes";
}

TEST(KwinScriptFiles, OnlyAPrivateRuntimeDirectoryHoldsScripts) {
    TempDir base;
    const std::string privateDir = base.file("private");
    const std::string openDir = base.file("open");
    const std::string link = base.file("link");
    std::filesystem::create_directories(privateDir);
    std::filesystem::create_directories(openDir);
    ::chmod(privateDir.c_str(), 0700);
    ::chmod(openDir.c_str(), 0777);
    // The link points at the private directory, yet the link case below still expects no path, so
    // the check looks at the named path itself and not at what it resolves to.
    std::filesystem::create_directory_symlink(privateDir, link);

    const struct {
        const char* name;
        std::optional<std::string> dir;
        std::optional<std::string> expected;
    } cases[] = {
        {"private", privateDir, privateDir + "/kestrelune-probe.js"},
        {"open to others", openDir, std::nullopt},
        {"a link to a private directory", link, std::nullopt},
        {"missing", base.file("missing"), std::nullopt},
        {"empty", std::string(), std::nullopt},
        {"unset: no /tmp fallback", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        ScopedEnv env("XDG_RUNTIME_DIR", c.dir);
        EXPECT_EQ(runtimeFilePath(kProbeScriptFile), c.expected) << c.name;
    }
}

TEST(KwinScriptFiles, WrittenPrivateAndNeverThroughALink) {
    TempDir dir;
    const std::string path = dir.file("script.js");
    // The old content is longer than "new", so reading back exactly "new" proves the file is
    // truncated. The 0644 mode set here proves the write narrows an existing file's mode to 0600.
    test::writeFile(path, "old text that is longer");
    ::chmod(path.c_str(), 0644);
    ASSERT_TRUE(writeScriptFile(path, "new"));
    EXPECT_EQ(test::readFile(path), "new");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string victim = dir.file("victim");
    test::writeFile(victim, "keep");
    const std::string planted = dir.file("planted.js");
    // A symlink planted at the script path must make the write fail and leave the file it points
    // to untouched.
    ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
    EXPECT_FALSE(writeScriptFile(planted, "overwrite"));
    EXPECT_EQ(test::readFile(victim), "keep");

    const std::string fifo = dir.file("fifo.js");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing would normally block with no reader; the write must return false
    // at once instead.
    EXPECT_FALSE(writeScriptFile(fifo, "x")) << "a FIFO neither blocks nor counts as written";

    EXPECT_FALSE(writeScriptFile(dir.file("no/such/dir.js"), "x"));
}

}  // namespace
}  // namespace kestrelune::ui
