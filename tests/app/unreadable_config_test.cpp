// Keeping a configuration file the app could not read beside itself.
#include "app/state/unreadable_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/test_env.h"

namespace kestrelune::ui {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

TEST(UnreadableConfig, CopiesAreNumberedAndNeverReplaced) {
    EXPECT_EQ(unreadableCopyName("/c/config.toml", 0), "/c/config.toml.unreadable");
    EXPECT_EQ(unreadableCopyName("/c/config.toml", 1), "/c/config.toml.unreadable.1");
    EXPECT_EQ(unreadableCopyName("/c/config.toml", 12), "/c/config.toml.unreadable.12");

    TempDir dir;
    const std::string path = dir.file("config.toml");
    writeFile(path, "first = [");
    ::chmod(path.c_str(), 0640);
    std::string error;
    EXPECT_EQ(keepUnreadableFile(path, error), fs::path(path + ".unreadable")) << error;
    // The file itself stays where it was until a save replaces it.
    EXPECT_EQ(readFile(path), "first = [");

    // A save replaces the file by a new one: the copy keeps the old bytes.
    fs::remove(path);
    writeFile(path, "second = [");
    writeFile(path + ".unreadable.1", "taken by hand");
    EXPECT_EQ(keepUnreadableFile(path, error), fs::path(path + ".unreadable.2")) << error;
    EXPECT_EQ(readFile(path + ".unreadable"), "first = [");
    EXPECT_EQ(readFile(path + ".unreadable.1"), "taken by hand");
    EXPECT_EQ(readFile(path + ".unreadable.2"), "second = [");

    struct stat st {};
    ASSERT_EQ(::stat((path + ".unreadable").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(UnreadableConfig, AFileThatIsNotThereCannotBeKept) {
    TempDir dir;
    std::string error;
    EXPECT_EQ(keepUnreadableFile(dir.file("missing.toml"), error), std::nullopt);
    EXPECT_NE(error.find("cannot keep a copy of " + dir.file("missing.toml")), std::string::npos)
        << error;
    EXPECT_FALSE(fs::exists(dir.file("missing.toml.unreadable")));
}

}  // namespace
}  // namespace kestrelune::ui
