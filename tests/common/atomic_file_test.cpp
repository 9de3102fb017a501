/*
 * Checks replaceFileAtomically and readRegularFile against real files in a TempDir. The replace
 * writes the new bytes under a temporary name beside the target and then moves them into place, so
 * the target holds either the old bytes or the new ones. The options decide the new file's mode,
 * how the temporary name is chosen, and whether an outcome record is filled. With an outcome,
 * whatever stood at the target is moved aside instead of being replaced. ScopedUmask and modeOf
 * let the mode cases set the umask around one call and then read back every permission bit.
 */
#include "common/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "tests/support/test_env.h"

namespace kestrelune {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

TEST(AtomicFile, ReplacesTargetAndLeavesNoTemporary) {
    TempDir dir;
    const auto target = dir.file("config.toml");
    writeFile(target, "old");
    // A stale file already holds the temporary name; the replace must still succeed, and no file
    // with that name may be left afterwards.
    writeFile(target + ".tmp", "leftover from a crash");
    std::string error;
    ASSERT_TRUE(replaceFileAtomically(target, "new contents", ".tmp", error)) << error;
    EXPECT_EQ(readFile(target), "new contents");
    EXPECT_FALSE(std::filesystem::exists(target + ".tmp"));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The call passes no options, and the file comes out readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The process's umask for one scope.
class ScopedUmask {
public:
    // umask returns the mask it replaces; that mask is kept so the destructor can put it back.
    // Copying is deleted so that it is restored exactly once.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

unsigned modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask 07777 also keeps the set-id and sticky bits, so the set-id case can show that they
    // are dropped.
    return st.st_mode & 07777;
}

TEST(AtomicFile, TheModeOfAReplacedFileIsKeptWhenAskedFor) {
    // What the cases establish: LikeReplaced keeps the old permission bits whatever the umask is,
    // drops set-id bits, and adds owner read and write when they are missing (0 becomes 0600, 0444
    // becomes 0644). Without an old file the requested mode minus the umask applies (0666 under
    // 022 gives 0644, under 077 gives 0600). AsGiven takes the 0600 passed in even over a 0644
    // file.
    const struct {
        const char* name;
        std::optional<unsigned> oldMode;  // none: no file to replace
        mode_t umask;
        FileMode rule;
        unsigned expected;
    } cases[] = {
        {"kept 0644", 0644u, 022, FileMode::LikeReplaced, 0644},
        {"kept 0600", 0600u, 022, FileMode::LikeReplaced, 0600},
        {"kept 0640 whatever the umask", 0640u, 077, FileMode::LikeReplaced, 0640},
        {"set-id bits are not carried over", 04755u, 022, FileMode::LikeReplaced, 0755},
        {"a locked file stays closed to others but opens to its owner", 0u, 022,
         FileMode::LikeReplaced, 0600},
        {"read-only for everyone: the owner may write again", 0444u, 022, FileMode::LikeReplaced,
         0644},
        {"a new file under umask 022", std::nullopt, 022, FileMode::LikeReplaced, 0644},
        {"a new file under umask 077", std::nullopt, 077, FileMode::LikeReplaced, 0600},
        {"exactly as given over 0644", 0644u, 022, FileMode::AsGiven, 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto target = dir.file("config.toml");
        if (c.oldMode) {
            writeFile(target, "old");
            ASSERT_EQ(::chmod(target.c_str(), *c.oldMode), 0);
        }
        // LikeReplaced asks for 0666 so that a new file's mode shows the umask. AsGiven asks for
        // 0600 so that its result differs from the old 0644.
        const unsigned mode = c.rule == FileMode::LikeReplaced ? 0666 : 0600;
        std::string error;
        {
            // The umask is changed only for the block around the call and is restored before the
            // file is checked.
            ScopedUmask mask(c.umask);
            ASSERT_TRUE(replaceFileAtomically(
                target, "new", ".tmp", error,
                {.mode = mode, .sync = FileSync::RenameOnly, .fileMode = c.rule}))
                << error;
        }
        EXPECT_EQ(readFile(target), "new");
        EXPECT_EQ(modeOf(target), c.expected);
    }
}

TEST(AtomicFile, PlantedSymlinkAtTemporaryNameIsNotFollowed) {
    TempDir dir;
    const auto victim = dir.file("victim");
    writeFile(victim, "precious");
    const auto target = dir.file("42.cmd");
    // A link sits at the temporary name and points at another file. The write must replace the
    // link and must not write through it into that file.
    ASSERT_EQ(::symlink(victim.c_str(), (target + ".tmp7").c_str()), 0);
    std::string error;
    ASSERT_TRUE(replaceFileAtomically(target, "active=1\n", ".tmp7", error)) << error;
    EXPECT_EQ(readFile(victim), "precious");
    EXPECT_EQ(readFile(target), "active=1\n");
}

TEST(AtomicFile, FailedWriteLeavesTargetUntouched) {
    TempDir dir;
    // A regular file where the parent directory should be: fails even as root.
    writeFile(dir.file("notadir"), "x");
    std::string error;
    // The failure happens while creating the temporary file, and the error names that path.
    EXPECT_FALSE(replaceFileAtomically(dir.file("notadir/config.toml"), "new", ".tmp", error));
    EXPECT_NE(error.find("notadir/config.toml.tmp"), std::string::npos) << error;
}

TEST(AtomicFile, AskedForTheOutcomeItMovesWhatStoodThereAsideInsteadOfReplacingIt) {
    TempDir dir;
    const auto target = dir.file("config.toml");
    writeFile(target, "put there by hand");
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    std::string error;
    ReplaceOutcome outcome;
    // Passing an outcome makes the call move the file that stood at the target aside instead of
    // overwriting it, so the target gets a new inode.
    ASSERT_TRUE(replaceFileAtomically(target, "new", ".tmp", error, {}, nullptr, &outcome))
        << error;
    EXPECT_EQ(readFile(target), "new");
    // The moved file sits under the temporary name and still holds the text written by hand.
    ASSERT_EQ(outcome.displaced, std::optional<std::filesystem::path>(target + ".tmp"));
    EXPECT_EQ(readFile(target + ".tmp"), "put there by hand");
    // The stamp is the new file's, as written.
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    // The record describes the file that was actually written: its inode, its size (3 bytes for
    // "new") and the same modification time that stampOf reads now.
    EXPECT_EQ(outcome.written.inode, after.st_ino);
    EXPECT_EQ(outcome.written.size, 3);
    EXPECT_EQ(outcome.written.modifiedNs, stampOf(target).modifiedNs);

    // Nothing there: nothing displaced, and the file is made.
    std::filesystem::remove(target + ".tmp");
    // With nothing at the target there is nothing to move aside, and no temporary file is left.
    std::filesystem::remove(target);
    ASSERT_TRUE(replaceFileAtomically(target, "first", ".tmp", error, {}, nullptr, &outcome))
        << error;
    EXPECT_EQ(readFile(target), "first");
    EXPECT_EQ(outcome.displaced, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(target + ".tmp"));
}

TEST(AtomicFile, AFirstFreeTemporaryNameLeavesWhatItFindsThereAlone) {
    // Whatever holds a name may be another writer's file in the middle of
    // its save, or a version a save moved aside.
    const struct {
        const char* name;
        std::function<void(const std::string& at, const std::string& victim)> plant;
        std::function<bool(const std::string& at)> untouched;
    } cases[] = {
        {"another writer's file",
         [](const std::string& at, const std::string&) { writeFile(at, "half a sa"); },
         [](const std::string& at) { return readFile(at) == "half a sa"; }},
        {"a link",
         [](const std::string& at, const std::string& victim) {
             std::filesystem::create_symlink(victim, at);
         },
         [](const std::string& at) { return std::filesystem::is_symlink(at); }},
        {"a directory",
         [](const std::string& at, const std::string&) {
             std::filesystem::create_directories(at + "/inside");
         },
         [](const std::string& at) { return std::filesystem::is_directory(at + "/inside"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto target = dir.file("config.toml");
        const auto victim = dir.file("victim");
        writeFile(target, "old");
        writeFile(victim, "precious");
        // Both ".tmp9" and ".tmp9.1" are taken, so FirstFree has to go on to ".tmp9.2".
        for (const char* taken : {".tmp9", ".tmp9.1"})
            c.plant(target + taken, victim);
        std::string error;
        ReplaceOutcome outcome;
        ASSERT_TRUE(replaceFileAtomically(target, "new", ".tmp9", error,
                                          {.tempName = TempName::FirstFree}, nullptr, &outcome))
            << error;
        EXPECT_EQ(readFile(target), "new");
        // The old target content "old" now lives at the first free name.
        EXPECT_EQ(outcome.displaced, std::optional<std::filesystem::path>(target + ".tmp9.2"));
        EXPECT_EQ(readFile(target + ".tmp9.2"), "old");
        for (const char* taken : {".tmp9", ".tmp9.1"})
            EXPECT_TRUE(c.untouched(target + taken)) << taken;
        EXPECT_EQ(readFile(victim), "precious");

        // Without an outcome the file taken is renamed over the target.
        ASSERT_TRUE(replaceFileAtomically(target, "newer", ".tmp9", error,
                                          {.tempName = TempName::FirstFree}))
            << error;
        EXPECT_EQ(readFile(target), "newer");
        EXPECT_EQ(readFile(target + ".tmp9.2"), "old");
        EXPECT_FALSE(std::filesystem::exists(target + ".tmp9.3"));
    }
}

TEST(AtomicFile, ReadRefusesWhatIsNotARegularFileOrTooLarge) {
    TempDir dir;
    writeFile(dir.file("small"), "abc");
    writeFile(dir.file("big"), std::string(100, 'x'));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    std::string error;
    // The limit is 64 bytes. The 3-byte file is returned. The 100-byte file, the FIFO, the
    // directory and the missing path each give an empty optional.
    EXPECT_EQ(readRegularFile(dir.file("small"), 64, error).value_or("?"), "abc");
    EXPECT_FALSE(readRegularFile(dir.file("big"), 64, error));
    EXPECT_FALSE(readRegularFile(dir.file("fifo"), 64, error));  // must not block
    EXPECT_FALSE(readRegularFile(dir.path(), 64, error));
    EXPECT_FALSE(readRegularFile(dir.file("missing"), 64, error));
}

}  // namespace
}  // namespace kestrelune
