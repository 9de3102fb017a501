// The first free numbered name, and a copy kept under one.
#include "common/free_name.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace kestrelune {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

// takeFirstFreeName asks the first callback for a path per attempt, starting at 0, and hands that
// path to take. A 0 answer ends the search with that path, and EEXIST moves on to the next
// attempt. Any other errno stops at once, with no name and that value left in errorNumber. For
// example, answers EEXIST, EEXIST, 0 return n2 after three calls.
TEST(FreeName, TakesTheFirstNameNotInUseAndStopsAtAnyOtherError) {
    struct Case {
        std::vector<int> answers;  // what `take` answers to each attempt in turn
        std::optional<int> taken;  // the attempt whose name is taken
        int errorNumber;           // when none is
    };
    const Case cases[] = {
        {{0}, 0, 0},
        {{EEXIST, EEXIST, 0}, 2, 0},
        {{EEXIST, EACCES, 0}, std::nullopt, EACCES},
        {{ENOSPC}, std::nullopt, ENOSPC},
    };
    for (const Case& c : cases) {
        std::vector<fs::path> tried;
        int errorNumber = 0;
        const auto name =
            takeFirstFreeName([](int attempt) { return fs::path("n" + std::to_string(attempt)); },
                              [&](const fs::path& p) {
                                  tried.push_back(p);
                                  // Answers are used in call order, so each case lists exactly as
                                  // many answers as the search should ask for.
                                  return c.answers[tried.size() - 1];
                              },
                              errorNumber);
        if (c.taken) {
            EXPECT_EQ(name, fs::path("n" + std::to_string(*c.taken)));
            // Attempts are numbered from 0, so taking attempt k means k + 1 calls to take.
            EXPECT_EQ(tried.size(), static_cast<std::size_t>(*c.taken + 1));
        } else {
            EXPECT_EQ(name, std::nullopt);
            EXPECT_EQ(errorNumber, c.errorNumber);
        }
    }

    // Every name in use: the search ends, with EEXIST.
    int errorNumber = 0;
    // take answers EEXIST forever here, so only the attempt cap ends the search.
    int attempts = 0;
    EXPECT_EQ(takeFirstFreeName([](int) { return fs::path("x"); },
                                [&](const fs::path&) { return ++attempts, EEXIST; }, errorNumber),
              std::nullopt);
    EXPECT_EQ(attempts, kMaxFreeNameAttempts);
    EXPECT_EQ(errorNumber, EEXIST);
}

// numberedName appends the suffix alone for number 0, and the suffix, a dot and the number
// otherwise. keepCopyBeside copies the file under the first such name not yet present and never
// overwrites an existing one. The copy takes the original's permission bits.
TEST(FreeName, CopiesAreNumberedAndNeverReplaced) {
    EXPECT_EQ(numberedName("/c/config.toml", ".unreadable", 0), "/c/config.toml.unreadable");
    EXPECT_EQ(numberedName("/c/config.toml", ".unreadable", 1), "/c/config.toml.unreadable.1");
    EXPECT_EQ(numberedName("/c/config.toml", ".changed", 12), "/c/config.toml.changed.12");

    TempDir dir;
    const std::string path = dir.file("config.toml");
    writeFile(path, "first = [");
    ::chmod(path.c_str(), 0640);
    std::string error;
    EXPECT_EQ(keepCopyBeside(path, ".unreadable", error), fs::path(path + ".unreadable")) << error;
    // The file itself stays where it was until a save replaces it.
    EXPECT_EQ(readFile(path), "first = [");

    // A save replaces the file by a new one: the copy keeps the old bytes.
    fs::remove(path);
    writeFile(path, "second = [");
    // ".unreadable" already exists from the first copy and ".unreadable.1" is made here, so the
    // next free number is 2.
    writeFile(path + ".unreadable.1", "taken by hand");
    EXPECT_EQ(keepCopyBeside(path, ".unreadable", error), fs::path(path + ".unreadable.2"))
        << error;
    EXPECT_EQ(readFile(path + ".unreadable"), "first = [");
    EXPECT_EQ(readFile(path + ".unreadable.1"), "taken by hand");
    EXPECT_EQ(readFile(path + ".unreadable.2"), "second = [");

    struct stat st {};
    ASSERT_EQ(::stat((path + ".unreadable").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// moveToFreeName renames the source to the first free numbered name beside path, here ".changed.1"
// because ".changed" exists, and the source is gone afterwards.
TEST(FreeName, AFileMovedToAFreeNameReplacesNothing) {
    TempDir dir;
    const std::string path = dir.file("config.toml");
    writeFile(path + ".changed", "kept earlier");
    writeFile(path + ".tmp", "moved aside");
    std::string error;
    EXPECT_EQ(moveToFreeName(path + ".tmp", path, ".changed", error), fs::path(path + ".changed.1"))
        << error;
    EXPECT_EQ(readFile(path + ".changed"), "kept earlier");
    EXPECT_EQ(readFile(path + ".changed.1"), "moved aside");
    EXPECT_FALSE(fs::exists(path + ".tmp"));

    EXPECT_EQ(moveToFreeName(dir.file("gone"), path, ".changed", error), std::nullopt);
    // When the source is missing, no name is returned and the error names the target path, not the
    // missing source, followed by the system's message.
    EXPECT_EQ(error, "cannot keep a copy of " + path + ": No such file or directory");
}

// A missing original yields no name and an error naming its path, and no copy file is created.
TEST(FreeName, AFileThatIsNotThereCannotBeKept) {
    TempDir dir;
    std::string error;
    EXPECT_EQ(keepCopyBeside(dir.file("missing.toml"), ".unreadable", error), std::nullopt);
    EXPECT_NE(error.find("cannot keep a copy of " + dir.file("missing.toml")), std::string::npos)
        << error;
    EXPECT_FALSE(fs::exists(dir.file("missing.toml.unreadable")));
}

}  // namespace
}  // namespace kestrelune
