// Noticing that the configuration file changed on disk since the app last
// read or wrote it.
#include "app/state/config_on_disk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tests/support/test_env.h"

namespace kestrelune::ui {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

// A time stamp the file never had, as a later write would give it.
void touch(const std::string& path) {
    const timespec times[2] = {{1, 0}, {1, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(ConfigOnDisk, AChangeIsNewBytesNotANewStamp) {
    const std::string text = "hook_delay = 7\n";
    const struct {
        const char* name;
        bool existsBefore;
        std::function<void(const std::string& path)> meanwhile;
        bool changed;
    } cases[] = {
        {"untouched", true, [](const std::string&) {}, false},
        {"touched", true, [](const std::string& p) { touch(p); }, false},
        {"the same text put in place by another file", true,
         [&](const std::string& p) {
             writeFile(p + ".new", text);
             fs::rename(p + ".new", p);
         },
         false},
        {"a line appended", true,
         [&](const std::string& p) {
             writeFile(p, text + "[[game]]\nname = \"Hand\"\n");
             touch(p);
         },
         true},
        {"edited in place to a text of the same size", true,
         [&](const std::string& p) {
             writeFile(p, "hook_delay = 8\n");
             touch(p);
         },
         true},
        {"removed", true, [](const std::string& p) { fs::remove(p); }, true},
        {"made where there was none", false, [&](const std::string& p) { writeFile(p, text); },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("config.toml");
        if (c.existsBefore) writeFile(path, text);
        ConfigOnDisk disk;
        disk.remember(path);
        EXPECT_FALSE(disk.changedSince(path));
        c.meanwhile(path);
        EXPECT_EQ(disk.changedSince(path), c.changed);
        // Nothing is taken as known by being looked at: a change stays one.
        EXPECT_EQ(disk.changedSince(path), c.changed);
        disk.remember(path);
        EXPECT_FALSE(disk.changedSince(path));
    }
}

TEST(ConfigOnDisk, WhatTheAppWroteIsKnownByItsBytesNotByALaterLook) {
    TempDir dir;
    const std::string path = dir.file("config.toml");
    const std::string written = "hook_delay = 7\n";
    // The app's file as it was before the rename put it in place.
    writeFile(path + ".tmp", written);
    const FileStamp stamp = stampOf(path + ".tmp");
    fs::rename(path + ".tmp", path);
    ConfigOnDisk disk;
    disk.rememberWritten(stamp, written);
    EXPECT_FALSE(disk.changedSince(path));

    // A hand edit landing right after the rename is not the app's.
    writeFile(path, written + "[[game]]\nname = \"Hand\"\n");
    EXPECT_TRUE(disk.changedSince(path));
}

TEST(ConfigOnDisk, AFileMovedAsideIsTheKnownOneOnlyIfItHoldsWhatTheAppKnew) {
    const std::string text = "hook_delay = 7\n";
    // Beyond what the app reads: known by the file it is, not its bytes.
    const std::string huge(300 * 1024, '#');
    const struct {
        const char* name;
        std::optional<std::string> known;  // none: no file was there
        std::function<void(const std::string& path, const std::string& aside)> meanwhile;
        bool held;
    } cases[] = {
        {"the known file moved", text,
         [](const std::string& p, const std::string& a) { fs::rename(p, a); }, true},
        {"another file with the same text", text,
         [&](const std::string&, const std::string& a) { writeFile(a, text); }, true},
        {"another text", text,
         [](const std::string&, const std::string& a) { writeFile(a, "hook_delay = 8\n"); }, false},
        {"the known unreadable file moved", huge,
         [](const std::string& p, const std::string& a) { fs::rename(p, a); }, true},
        {"another unreadable file", huge,
         [&](const std::string&, const std::string& a) { writeFile(a, huge + "#"); }, false},
        {"a file where none was known", std::nullopt,
         [&](const std::string&, const std::string& a) { writeFile(a, text); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("config.toml");
        const std::string aside = path + ".tmp";
        if (c.known) writeFile(path, *c.known);
        ConfigOnDisk disk;
        disk.remember(path);
        c.meanwhile(path, aside);
        EXPECT_EQ(disk.holds(aside), c.held);
    }
}

}  // namespace
}  // namespace kestrelune::ui
