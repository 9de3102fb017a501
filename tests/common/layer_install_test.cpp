/*
 * Tests for the per-user layer install. They cover where the manifest and library paths come from
 * (the data-home and home variables), how a shipped library is found near the program, and what
 * installLayer writes and how it fails without harming an existing manifest. They also cover what
 * layerInstallStatus reports for each state on disk and what uninstallLayer removes. The
 * LayerInstall fixture gives every case its own XDG_DATA_HOME and clears both portable-run
 * markers, so results do not depend on the caller's environment. InstalledProgram runs a copied
 * probe as a child and parses its "key value" lines, so the search beside the running executable
 * is real.
 */
#include "common/layer_install.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "tests/support/golden_manifest.h"
#include "tests/support/run_process.h"
#include "tests/support/test_env.h"

namespace kestrelune::install {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::ScopedEnv;
using test::TempDir;
using test::writeFile;

// The paths are recomputed from the environment at each call, so the inner scope's XDG_DATA_HOME
// applies only until that scope ends.
TEST(InstallPaths, FollowTheDataHome) {
    {
        ScopedEnv data("XDG_DATA_HOME", "/d");
        EXPECT_EQ(userManifestPath(), "/d/vulkan/implicit_layer.d/VkLayer_kestrelune.json");
        EXPECT_EQ(userLibraryPath(), "/d/kestrelune/lib/libVkLayer_kestrelune.so");
    }
    // An empty XDG_DATA_HOME counts as unset: both paths fall back to HOME followed by
    // .local/share.
    ScopedEnv data("XDG_DATA_HOME", "");
    ScopedEnv home("HOME", "/h");
    EXPECT_EQ(userManifestPath(),
              "/h/.local/share/vulkan/implicit_layer.d/VkLayer_kestrelune.json");
    EXPECT_EQ(userLibraryPath(), "/h/.local/share/kestrelune/lib/libVkLayer_kestrelune.so");
}

// A marker counts when it holds any non-empty value, even "0". An empty or absent marker does not
// count, and either marker alone is enough to make the run portable.
TEST(IsPortableRun, AnyNonEmptyMarker) {
    const struct {
        std::optional<std::string> appimage, run;
        bool portable;
    } cases[] = {
        {std::nullopt, std::nullopt, false}, {"", "", false}, {"/x/K.AppImage", std::nullopt, true},
        {std::nullopt, "1", true},           {"", "0", true},
    };
    for (const auto& c : cases) {
        // Both markers are set afresh in every iteration and their scopes end with the loop body,
        // so one case's values never reach the next.
        ScopedEnv a("APPIMAGE", c.appimage);
        ScopedEnv r("KESTRELUNE_RUN", c.run);
        EXPECT_EQ(isPortableRun(), c.portable)
            << c.appimage.value_or("-") << " " << c.run.value_or("-");
    }
}

// With no candidate file present, the search returns an empty path rather than failing.
TEST(FindShippedLibrary, FirstRegularFileInSearchOrderMadeCanonical) {
    TempDir dir;
    const fs::path bin = dir.file("app/bin");
    fs::create_directories(bin);
    EXPECT_EQ(findShippedLibrary(bin), fs::path());

    const fs::path order[] = {
        bin / kLibraryFileName,
        dir.file("app/lib/x86_64-linux-gnu") + "/" + kLibraryFileName,
        dir.file("app/lib") + "/" + kLibraryFileName,
        dir.file("app/lib64") + "/" + kLibraryFileName,
        dir.file("app/lib/kestrelune") + "/" + kLibraryFileName,
    };
    const auto candidates = shippedLibraryCandidates(bin);
    // Exactly five candidates are expected, in the order of the order array. They may be written
    // relative to bin (through ".."), which is why each is compared after weakly_canonical.
    ASSERT_EQ(candidates.size(), 5u);
    // Filled from the back: each new file is the one found, in canonical form.
    for (int i = 4; i >= 0; --i) {
        EXPECT_EQ(fs::weakly_canonical(candidates[static_cast<size_t>(i)]), order[i]);
        // Writing from index 4 down to 0 puts each new file ahead of every file already present,
        // so the search must return the newest one. For example, once order[4] and order[3] both
        // exist, the result must be order[3].
        writeFile(order[i].string(), "lib");
        EXPECT_EQ(findShippedLibrary(bin), order[i]) << i;
    }

    // A directory of that name is no library; a link to one is resolved.
    TempDir other;
    const fs::path otherBin = other.file("bin");
    // A directory with the library's name at the first candidate must be passed over. The symlink
    // at ../lib is then found and returned resolved to its target, real/lib.so.
    fs::create_directories(otherBin / kLibraryFileName);
    writeFile(other.file("real/lib.so"), "lib");
    fs::create_directories(other.file("lib"));
    fs::create_symlink(other.file("real/lib.so"), other.file("lib") + "/" + kLibraryFileName);
    EXPECT_EQ(findShippedLibrary(otherBin), fs::path(other.file("real/lib.so")));
}

// Each case with its own data home and a shipped library.
class LayerInstall : public ::testing::Test {
protected:
    // The initialiser list reads dir.file before the body runs. That works because members are
    // initialised in declaration order and dir is declared first. The known library bytes are what
    // the portable-run test compares the copy against.
    LayerInstall()
        : data_("XDG_DATA_HOME", dir.file("data")),
          appimage_("APPIMAGE", std::nullopt),
          run_("KESTRELUNE_RUN", std::nullopt) {
        writeFile(library.string(), "shipped library bytes");
    }

    TempDir dir;
    // Declared after dir, so dir already exists when this path is built from it.
    const fs::path library = fs::path(dir.file("app/lib")) / kLibraryFileName;

private:
    // Declared last, so these are constructed after dir, whose paths they name, and destroyed
    // before it.
    ScopedEnv data_, appimage_, run_;
};

TEST_F(LayerInstall, WritesTheGoldenManifestInEitherModeAndReportsIt) {
    // Both modes run against the same data home, so the second pass also shows that an existing
    // manifest is replaced by the other mode's text.
    for (bool alwaysOn : {false, true}) {
        std::string error;
        ASSERT_TRUE(installLayer(library, alwaysOn, error)) << error;
        EXPECT_EQ(readFile(userManifestPath()), test::goldenManifest(library.string(), alwaysOn));
        // The manifest is written through a ".tmp" name beside it (see
        // ManifestWriteFailureKeepsTheOldManifestWhole); a successful install must leave nothing
        // at that name.
        EXPECT_FALSE(fs::exists(userManifestPath().string() + ".tmp"));

        const LayerInstallStatus s = layerInstallStatus(library);
        EXPECT_EQ(s.manifest, userManifestPath());
        EXPECT_EQ(s.library, library);
        EXPECT_TRUE(s.installed);
        EXPECT_TRUE(s.pointsHere);
        EXPECT_EQ(s.recordedLibrary, library.string());
        EXPECT_EQ(s.alwaysOn, alwaysOn);
    }
}

TEST_F(LayerInstall, StatusOfEachStateOnDisk) {
    struct Want {
        bool installed, pointsHere;
        std::string recorded;
        bool alwaysOn;
    };
    const auto check = [&](const fs::path& shipped, const Want& w, const char* what) {
        const LayerInstallStatus s = layerInstallStatus(shipped);
        EXPECT_EQ(s.installed, w.installed) << what;
        EXPECT_EQ(s.pointsHere, w.pointsHere) << what;
        EXPECT_EQ(s.recordedLibrary, w.recorded) << what;
        EXPECT_EQ(s.alwaysOn, w.alwaysOn) << what;
    };
    const std::string manifest = userManifestPath().string();

    // Each step below changes only the manifest file or the shipped path, so every check isolates
    // one input to layerInstallStatus.
    check(library, {false, false, "", false}, "nothing installed");
    // Another copy's manifest still counts as installed, but not as pointing here. recordedLibrary
    // and alwaysOn are read from that manifest as it stands.
    writeFile(manifest, manifestText("/other/copy/lib.so", true));
    check(library, {true, false, "/other/copy/lib.so", true}, "another copy's manifest");
    // A manifest without library_path gives an empty recorded path. Its enable_environment key,
    // even empty, makes alwaysOn false.
    writeFile(manifest, R"({"layer": {"name": "x", "enable_environment": {}}})");
    check(library, {true, false, "", false}, "no library_path");
    writeFile(manifest, manifestText(library.string(), false));
    check(library, {true, true, library.string(), false}, "this copy");
    // An empty shipped path never points here, even though the manifest names the library.
    check(fs::path(), {true, false, library.string(), false}, "no shipped library");
    fs::remove(manifest);
    // A directory in the manifest's place is reported as not installed, not as an unreadable
    // install.
    fs::create_directories(manifest);
    check(library, {false, false, "", false}, "a directory in the manifest's place");
}

TEST_F(LayerInstall, AwkwardLibraryPathStillPointsHere) {
    // The path carries a quote, a backslash, a newline and a control byte. The manifest must hold
    // the escaped form, and status must read back the raw path byte for byte.
    const fs::path awkward = fs::path(dir.file("we\"ird\\dir\nwith\x01 bytes")) / kLibraryFileName;
    writeFile(awkward.string(), "bytes");
    std::string error;
    ASSERT_TRUE(installLayer(awkward, true, error)) << error;
    EXPECT_EQ(readFile(userManifestPath()),
              test::goldenManifest(escapeJsonString(awkward.string()), true));
    const LayerInstallStatus s = layerInstallStatus(awkward);
    EXPECT_TRUE(s.pointsHere);
    EXPECT_EQ(s.recordedLibrary, awkward.string());
}

TEST_F(LayerInstall, PortableRunPointsHereOnlyWhileTheCopyHasTheSameBytes) {
    // In a portable run, installLayer copies the library to userLibraryPath and the manifest names
    // that copy. The ".new" leftover is the copy's staging name; it must be replaced and gone once
    // the install succeeds.
    ScopedEnv run("KESTRELUNE_RUN", "1");
    const fs::path copy = userLibraryPath();
    writeFile(copy.string() + ".new", "a leftover of an interrupted copy");
    std::string error;
    ASSERT_TRUE(installLayer(library, false, error)) << error;
    EXPECT_EQ(readFile(copy), "shipped library bytes");
    EXPECT_FALSE(fs::exists(copy.string() + ".new"));
    EXPECT_EQ(readFile(userManifestPath()), test::goldenManifest(copy.string(), false));
    EXPECT_TRUE(layerInstallStatus(library).pointsHere);

    // pointsHere compares the copy's contents with the shipped library, not just its size. The
    // first string has the same length as the shipped bytes but different letters; the second has
    // a different length.
    for (const char* older : {"shipped library BYTES", "older"}) {  // same size, other size
        writeFile(copy, older);
        const LayerInstallStatus s = layerInstallStatus(library);
        EXPECT_TRUE(s.installed);
        EXPECT_FALSE(s.pointsHere) << older;
        EXPECT_EQ(s.recordedLibrary, copy.string());
    }
    fs::remove(copy);
    EXPECT_FALSE(layerInstallStatus(library).pointsHere) << "copy missing";

    // Reinstalling copies the library again, so pointsHere comes back.
    ASSERT_TRUE(installLayer(library, false, error)) << error;
    EXPECT_TRUE(layerInstallStatus(library).pointsHere);

    // A manifest naming the shipped library itself is not this portable copy.
    writeFile(userManifestPath(), manifestText(library.string(), false));
    // In a portable run only the copy counts, so a manifest naming the shipped file directly is
    // not this install.
    EXPECT_FALSE(layerInstallStatus(library).pointsHere);
}

// A non-empty directory occupies the temporary name, so the write cannot go there. The install
// fails with "cannot write <manifest>" and the earlier manifest stays byte for byte, which shows
// the new text never overwrites the old in place.
TEST_F(LayerInstall, ManifestWriteFailureKeepsTheOldManifestWhole) {
    std::string error;
    ASSERT_TRUE(installLayer(library, true, error)) << error;
    const std::string before = readFile(userManifestPath());
    // Something that is not ours sits at the temporary name.
    writeFile(userManifestPath().string() + ".tmp/keep", "x");
    EXPECT_FALSE(installLayer(library, false, error));
    EXPECT_EQ(error, "cannot write " + userManifestPath().string());
    EXPECT_EQ(readFile(userManifestPath()), before);
}

TEST_F(LayerInstall, ManifestDirectoryThatCannotExistIsAWriteError) {
    // A regular file where data/vulkan should be makes the manifest directory impossible to
    // create. This is reported with the same write error, and nothing counts as installed.
    writeFile(dir.file("data/vulkan"), "a file where a directory should be");
    std::string error;
    EXPECT_FALSE(installLayer(library, true, error));
    EXPECT_EQ(error, "cannot write " + userManifestPath().string());
    EXPECT_FALSE(layerInstallStatus(library).installed);
}

TEST_F(LayerInstall, PortableCopyFailureLeavesTheManifestUntouched) {
    std::string error;
    ASSERT_TRUE(installLayer(library, true, error)) << error;
    const std::string before = readFile(userManifestPath());
    // Only APPIMAGE is set here (the variable name notwithstanding), which alone makes the run
    // portable. The copy is therefore attempted, and both failures leave the earlier click-mode
    // manifest untouched, so the copy happens before any manifest write.
    ScopedEnv run("APPIMAGE", "/x/Kestrelune.AppImage");

    // data/kestrelune is a file, so the copy's directory cannot be made: the error ends in
    // ENOTDIR's text.
    writeFile(dir.file("data/kestrelune"), "a file where a directory should be");
    EXPECT_FALSE(installLayer(library, false, error));
    EXPECT_EQ(error, "cannot copy the layer to " + userLibraryPath().string() + ": " +
                         std::strerror(ENOTDIR));
    EXPECT_EQ(readFile(userManifestPath()), before);

    fs::remove(dir.file("data/kestrelune"));
    // A missing source library gives ENOENT's text after the same prefix.
    EXPECT_FALSE(installLayer(library.string() + ".gone", false, error));
    EXPECT_EQ(error, "cannot copy the layer to " + userLibraryPath().string() + ": " +
                         std::strerror(ENOENT));
    EXPECT_EQ(readFile(userManifestPath()), before);
}

TEST_F(LayerInstall, UninstallRemovesWhatThisRunInstalled) {
    std::string error;
    // With nothing installed, uninstalling counts as success.
    EXPECT_TRUE(uninstallLayer(error)) << "nothing installed is no error: " << error;

    ASSERT_TRUE(installLayer(library, true, error)) << error;
    // Outside a portable run only the manifest is removed; a copy left by an earlier portable run
    // must stay.
    writeFile(userLibraryPath(), "copy of an earlier portable run");
    ASSERT_TRUE(uninstallLayer(error)) << error;
    EXPECT_FALSE(fs::exists(userManifestPath()));
    EXPECT_TRUE(fs::exists(userLibraryPath())) << "not a portable run: the copy stays";

    // In a portable run both the manifest and the copied library go.
    ScopedEnv run("KESTRELUNE_RUN", "1");
    ASSERT_TRUE(installLayer(library, true, error)) << error;
    ASSERT_TRUE(uninstallLayer(error)) << error;
    EXPECT_FALSE(fs::exists(userManifestPath()));
    EXPECT_FALSE(fs::exists(userLibraryPath()));
    EXPECT_FALSE(layerInstallStatus(library).installed);
}

TEST_F(LayerInstall, UninstallFailureGivesTheSystemsReason) {
    // A non-empty directory at the manifest path cannot be removed. The error is the system's
    // message alone; rmdir may report either ENOTEMPTY or EEXIST for this, so both are accepted.
    writeFile(userManifestPath().string() + "/not-empty", "x");
    std::string error;
    EXPECT_FALSE(uninstallLayer(error));
    EXPECT_TRUE(error == std::strerror(ENOTEMPTY) || error == std::strerror(EEXIST)) << error;

    // Under a regular file nothing can exist: nothing to remove.
    fs::remove_all(dir.file("data"));
    // With data a regular file, no manifest can exist below it. This is treated as nothing to
    // remove, not as a failure.
    writeFile(dir.file("data"), "a file where a directory should be");
    EXPECT_TRUE(uninstallLayer(error)) << error;
}

// A copy of the probe program in a directory of its own, so that the search
// next to the running program is the real one.
class InstalledProgram : public ::testing::Test {
protected:
    // The probe is copied into app/bin of a fresh temp dir. Its library search starts there and
    // finds nothing until a test writes a library under app.
    InstalledProgram() {
        fs::create_directories(bin);
        fs::copy_file(INSTALL_PROBE, probe);
    }

    // The probe gets its own path as argv0 plus the given arguments, with the data home pointed
    // into the temp dir.
    test::ProcessResult run(const std::vector<std::string>& args) {
        std::vector<std::string> argv{probe.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::runProcess(argv, {{"XDG_DATA_HOME", dir.file("data")}});
    }

    // Each line is split at its first space into key and value; a line with no space maps to an
    // empty value. A last line without a newline is still taken, since end is npos and pos jumps
    // to the end. A repeated key keeps its last value. Example: "installed 1\nrecorded " gives
    // {installed: "1", recorded: ""}.
    static std::map<std::string, std::string> lines(const std::string& out) {
        std::map<std::string, std::string> m;
        size_t pos = 0;
        while (pos < out.size()) {
            const size_t end = out.find('\n', pos);
            const std::string line = out.substr(pos, end - pos);
            const size_t space = line.find(' ');
            m[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
            pos = end == std::string::npos ? out.size() : end + 1;
        }
        return m;
    }

    TempDir dir;
    // Canonical, so strings built from bin match the directory and library paths the probe prints,
    // even when the temp dir sits behind a link.
    const fs::path bin = fs::canonical(dir.path()) / "app" / "bin";
    const fs::path probe = bin / "install_probe";
};

TEST_F(InstalledProgram, FindsItsLibraryNextToItselfOrFailsNamingItsDirectory) {
    // With no library near the probe, install fails with exit 1. The error names the probe's own
    // directory, and the status lines still print, empty or 0.
    auto r = run({"install", "launch"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    auto out = lines(r.out);
    EXPECT_EQ(out["error"], "cannot find libVkLayer_kestrelune.so next to " + bin.string());
    EXPECT_EQ(out["library"], "");
    EXPECT_EQ(out["installed"], "0");
    EXPECT_EQ(out["pointsHere"], "0");

    const fs::path library = bin.parent_path() / "lib" / kLibraryFileName;
    writeFile(library.string(), "lib");
    // The "click" argument selects the always-on mode, which shows as alwaysOn 1 and in the golden
    // text.
    r = run({"install", "click"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    out = lines(r.out);
    EXPECT_EQ(out["library"], library.string());
    EXPECT_EQ(out["manifest"],
              dir.file("data") + "/vulkan/implicit_layer.d/VkLayer_kestrelune.json");
    EXPECT_EQ(out["installed"], "1");
    EXPECT_EQ(out["pointsHere"], "1");
    EXPECT_EQ(out["alwaysOn"], "1");
    EXPECT_EQ(readFile(out["manifest"]), test::goldenManifest(library.string(), true));

    r = run({"uninstall"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(lines(r.out)["installed"], "0");
}

TEST_F(InstalledProgram, SeesASystemWideManifest) {
    const std::string systemManifest = "/etc/vulkan/implicit_layer.d/VkLayer_kestrelune.json";
    // Root is needed to mount over the system directory in a private namespace. The test also
    // skips when a system manifest already exists, since it could not then tell its own apart.
    if (::getuid() != 0) {
        GTEST_SKIP() << "needs root for a private mount namespace";
    }
    if (lines(run({"status"}).out)["system"] != "0") {
        GTEST_SKIP() << "this machine has a system-wide manifest of ours";
    }
    // A private tmpfs over the system directory: the machine's stays untouched.
    const auto r =
        test::runProcess({"unshare", "-m", "--propagation", "private", "sh", "-c",
                          "mount -t tmpfs none /etc/vulkan/implicit_layer.d || exit 77; : > " +
                              systemManifest + " && exec \"$0\" status",
                          probe.string()},
                         {{"XDG_DATA_HOME", dir.file("data")}});
    // Exit 77, or unshare itself failing, means this machine cannot give a private mount
    // namespace, so the test skips rather than fails.
    if (r.exitCode == 77 || r.err.find("unshare failed") != std::string::npos) {
        GTEST_SKIP() << "no private mount namespace here: " << r.err;
    }
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const auto out = lines(r.out);
    EXPECT_EQ(out.at("system"), "1");
    EXPECT_EQ(out.at("installed"), "0");
}

}  // namespace
}  // namespace kestrelune::install
