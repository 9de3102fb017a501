/*
 * Exercises small shared helpers against fixed tables: the Vulkan result check and the error text
 * it throws, ASCII-only lowering, byte-budget cutting that never splits a UTF-8 character, and the
 * home and data directories derived from HOME and XDG_DATA_HOME. The path cases change the real
 * environment, so each one holds its variables in ScopedEnv objects that live for a single loop
 * iteration.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/paths.h"
#include "common/text.h"
#include "common/vk_check.h"
#include "tests/support/test_env.h"

namespace kestrelune {
namespace {

using test::ScopedEnv;

// Only zero passes; positive results throw as well, so the check is "equal to success", not
// "non-negative", and the number is printed as a signed decimal in parentheses.
TEST(VkCheck, SuccessReturnsAndEveryOtherResultThrowsWithItsNumber) {
    EXPECT_NO_THROW(vkCheck(0, "vkCreateInstance"));
    const struct {
        int32_t result;
        const char* text;
    } cases[] = {
        {-4, "vkQueueSubmit failed (-4)"},
        {1000001003, "vkQueueSubmit failed (1000001003)"},  // suboptimal
        {5, "vkQueueSubmit failed (5)"},                    // incomplete
    };
    for (const auto& c : cases) {
        try {
            vkCheck(c.result, "vkQueueSubmit");
            // Reached only when vkCheck returned normally, so each case either records a failure
            // here or compares the caught message.
            ADD_FAILURE() << "no throw for " << c.result;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.text);
        }
    }
}

TEST(ToLower, ChangesOnlyAsciiLetters) {
    EXPECT_EQ(toLower("Game.EXE"), "game.exe");
    EXPECT_EQ(toLower("A-Z_09 !"), "a-z_09 !");
    EXPECT_EQ(toLower("\xC3\x84Q"), "\xC3\x84q");  // UTF-8 bytes stay
}

// The cut keeps whole characters only: for "ab€" with 4 bytes, the lead byte at offset 2 starts a
// 3-byte sequence ending at offset 5, beyond the budget, so the result falls back to "ab". Bytes
// that do not form UTF-8 are counted one at a time.
TEST(CutAtUtf8Boundary, NeverSplitsACharacter) {
    const struct {
        const char* text;
        std::size_t maxBytes;
        const char* expected;
    } cases[] = {
        {"abc", 3, "abc"},                             // fits
        {"abc", 5, "abc"},                             //
        {"abcdef", 4, "abcd"},                         // ASCII: byte for byte
        {"a\xC3\xA9", 2, "a"},                         // é would be split: left out
        {"a\xC3\xA9", 3, "a\xC3\xA9"},                 //
        {"ab\xE2\x82\xAC", 4, "ab"},                   // € after one of its 3 bytes
        {"ab\xE2\x82\xAC", 3, "ab"},                   //
        {"\xF0\x9F\x98\x80x", 3, ""},                  // a 4-byte character, not whole
        {"\xF0\x9F\x98\x80x", 4, "\xF0\x9F\x98\x80"},  //
        {"a\xC3\xA9", 0, ""},                          //
        {"\x80\x80\x80\x80\x80", 3, "\x80\x80\x80"},   // not UTF-8: cut as single bytes
        {"ab\xFF\xFE", 3, "ab\xFF"},                   //
    };
    for (const auto& c : cases)
        EXPECT_EQ(cutAtUtf8Boundary(c.text, c.maxBytes), c.expected)
            << c.text << " at " << c.maxBytes;
}

// An empty variable behaves like a missing one: HOME falls back to /tmp, and the data directory is
// then the home directory plus /.local/share.
TEST(Paths, HomeAndDataHomeTreatEmptyAsUnset) {
    struct Case {
        std::optional<std::string> home, dataHome;
        std::string wantHome, wantData;
    } cases[] = {
        {"/h", "/d", "/h", "/d"},
        {"/h", std::nullopt, "/h", "/h/.local/share"},
        {"/h", "", "/h", "/h/.local/share"},
        {"", "", "/tmp", "/tmp/.local/share"},
        {std::nullopt, std::nullopt, "/tmp", "/tmp/.local/share"},
    };
    for (const auto& c : cases) {
        // Both ScopedEnv objects are built inside the loop body, so each case sets its own pair
        // before the two calls and they go out of scope before the next case starts.
        ScopedEnv home("HOME", c.home);
        ScopedEnv data("XDG_DATA_HOME", c.dataHome);
        EXPECT_EQ(homeDir().string(), c.wantHome);
        EXPECT_EQ(dataHomeDir().string(), c.wantData);
    }
}

TEST(Paths, ExeDirIsTheTestProgramsDirectory) {
    // The expected path is read from /proc/self/exe, so this comparison depends on Linux procfs.
    EXPECT_EQ(exeDir(), std::filesystem::canonical("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace kestrelune
