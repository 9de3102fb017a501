/*
 * Checks how the runtime directory for status and command files is chosen. An explicit variable is
 * returned untouched; otherwise a per-user directory under the tmp root is created with mode 0700.
 * When that directory is open, a link or owned by someone else, a directory below home is used and
 * tightened to 0700. The chooser takes the variable, tmp root, home and uid as arguments, so each
 * case builds its own temporary trees and never touches the real ones.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/hook_files.h"
#include "common/runtime_dir.h"
#include "tests/support/test_env.h"

namespace kestrelune::hook {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Masks to the permission bits, including setuid, setgid and sticky. lstat reports a symlink's own
// mode, and the all-ones answer on failure never equals an expected mode.
unsigned modeOf(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0xffffffffu;
    return st.st_mode & 07777;
}

const unsigned kUid = static_cast<unsigned>(::getuid());

// Neither the named path nor the per-user tmp directory is created, so a set variable skips every
// check and every creation.
TEST(RuntimeDir, TheVariableIsTakenAsItIs) {
    TempDir dir;
    const fs::path wanted = fs::path(dir.path()) / "does/not/exist";
    EXPECT_EQ(chooseRuntimeDirFrom(wanted.c_str(), dir.path(), dir.path(), kUid), wanted);
    EXPECT_FALSE(fs::exists(wanted));
    EXPECT_FALSE(fs::exists(fs::path(dir.path()) / ("kestrelune-" + std::to_string(kUid))));
    // This process was given one by the test main; paths are built on it.
    const fs::path runtime = std::getenv("KESTRELUNE_RUNTIME_DIR");
    EXPECT_EQ(runtimeDir(), runtime);
    // The file name is the id in decimal, sign included, so -3 becomes -3.cmd.
    EXPECT_EQ(statusPath(4242), runtime / "4242.status");
    EXPECT_EQ(commandPath(-3), runtime / "-3.cmd");
}

TEST(RuntimeDir, PrivateDirectoryUnderTmpIsCreated) {
    TempDir tmp, home;
    const fs::path expected = fs::path(tmp.path()) / ("kestrelune-" + std::to_string(kUid));
    // An empty variable and a null one both fall through to the tmp directory. The second call
    // finds it already private and returns it again.
    EXPECT_EQ(chooseRuntimeDirFrom("", tmp.path(), home.path(), kUid), expected);
    EXPECT_EQ(modeOf(expected), 0700u);
    // A second process arrives at the same directory.
    EXPECT_EQ(chooseRuntimeDirFrom(nullptr, tmp.path(), home.path(), kUid), expected);
}

// Each case spoils the directory under /tmp in one way; the home fallback is
// then used and made private, even when it existed with looser bits.
TEST(RuntimeDir, UnsafeTmpDirectoryFallsBackToHome) {
    enum Spoil { Open, Link, OtherOwner };
    for (Spoil spoil : {Open, Link, OtherOwner}) {
        if (spoil == OtherOwner && ::getuid() != 0) continue;  // needs chown
        TempDir tmp, home;
        const fs::path preferred = fs::path(tmp.path()) / ("kestrelune-" + std::to_string(kUid));
        const fs::path fallback = fs::path(home.path()) / ".cache/kestrelune/run";
        // The fallback already exists at 0755, so the expected 0700 shows that the chooser
        // tightens an existing directory.
        fs::create_directories(fallback);
        ::chmod(fallback.c_str(), 0755);
        switch (spoil) {
            case Open:
                fs::create_directory(preferred);
                ::chmod(preferred.c_str(), 0755);
                break;
            case Link: {
                // The link target is private and ours, so only the link itself can be why the
                // preferred path is refused.
                const fs::path target = fs::path(tmp.path()) / "elsewhere";
                fs::create_directory(target);
                ::chmod(target.c_str(), 0700);
                fs::create_directory_symlink(target, preferred);
                break;
            }
            case OtherOwner:
                fs::create_directory(preferred);
                ::chmod(preferred.c_str(), 0700);
                ASSERT_EQ(::chown(preferred.c_str(), 65534, 65534), 0);
                break;
        }
        EXPECT_EQ(chooseRuntimeDirFrom(nullptr, tmp.path(), home.path(), kUid), fallback) << spoil;
        EXPECT_EQ(modeOf(fallback), 0700u) << spoil;
        if (spoil == Open) {
            EXPECT_EQ(modeOf(preferred), 0755u);  // not ours to repair
        }
    }
}

// A preferred 0777 directory and a fallback that is a link both fail, and the empty path is the
// answer for none.
TEST(RuntimeDir, NoSafeDirectoryMeansNone) {
    TempDir tmp, home;
    const fs::path preferred = fs::path(tmp.path()) / ("kestrelune-" + std::to_string(kUid));
    fs::create_directory(preferred);
    ::chmod(preferred.c_str(), 0777);

    // The fallback is a link to someone's directory: refused, and its target
    // keeps its permission bits.
    const fs::path target = fs::path(home.path()) / "shared";
    fs::create_directory(target);
    ::chmod(target.c_str(), 0755);
    fs::create_directories(fs::path(home.path()) / ".cache/kestrelune");
    fs::create_directory_symlink(target, fs::path(home.path()) / ".cache/kestrelune/run");
    EXPECT_EQ(chooseRuntimeDirFrom(nullptr, tmp.path(), home.path(), kUid), fs::path());
    // 0755 is unchanged, so the chooser did not chmod through the link.
    EXPECT_EQ(modeOf(target), 0755u);

    // The home directory is a file: nothing can be created below it.
    test::writeFile(home.file("file"), "x");
    EXPECT_EQ(chooseRuntimeDirFrom(nullptr, tmp.path(), home.file("file"), kUid), fs::path());
}

TEST(RuntimeDir, PrivateDirectoryCheck) {
    TempDir dir;
    const fs::path d = fs::path(dir.path()) / "d";
    fs::create_directory(d);
    const struct {
        unsigned mode;
        bool ok;
    } cases[] = {{0700, true}, {0500, true}, {0710, false}, {0701, false}, {0755, false}};
    for (const auto& c : cases) {
        ::chmod(d.c_str(), c.mode);
        EXPECT_EQ(isPrivateDirectory(d, kUid), c.ok) << std::oct << c.mode;
    }
    ::chmod(d.c_str(), 0700);
    // The same 0700 directory fails for another uid, a regular file fails despite 0700, and a
    // missing path fails.
    EXPECT_FALSE(isPrivateDirectory(d, kUid + 1));
    test::writeFile(dir.file("f"), "");
    ::chmod(dir.file("f").c_str(), 0700);
    EXPECT_FALSE(isPrivateDirectory(dir.file("f"), kUid));
    EXPECT_FALSE(isPrivateDirectory(dir.file("missing"), kUid));
}

}  // namespace
}  // namespace kestrelune::hook
