/*
 * Installs, inspects and removes the per-user Vulkan implicit-layer manifest for a layer library
 * found near the running program. Status and install both start from a shipped library path,
 * either given or located by findShippedLibrary over shippedLibraryCandidates. In a portable run
 * they switch to the fixed per-user copy at userLibraryPath, which installLayer refreshes before
 * writing the manifest that names it. The manifest comes from manifestText and is read back
 * through manifestLibraryPath and manifestAlwaysOn, so a status taken after an install matches it.
 * Files are replaced by writing a sibling and renaming it, and every call recomputes its paths
 * from the environment.
 */
#include "common/layer_install.h"

#include <cstdlib>
#include <optional>
#include <system_error>

#include "common/atomic_file.h"
#include "common/env.h"
#include "common/paths.h"

namespace kestrelune::install {

namespace fs = std::filesystem;

namespace {

// Layer libraries are a few megabytes; this only keeps a wrong file from
// filling the memory.
constexpr std::size_t kMaxFileBytes = 256u << 20;

// Only searched to set status.systemManifest; nothing here writes or removes files in these
// directories.
const char* const kSystemManifestDirs[] = {
    "/usr/share/vulkan/implicit_layer.d",
    "/usr/local/share/vulkan/implicit_layer.d",
    "/etc/vulkan/implicit_layer.d",
};

// Any error, including a missing path or a denied lookup, counts as not a regular file instead of
// throwing.
bool isRegularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The system's reason at the end of an error text of the atomic file helpers.
std::string reasonOf(const std::string& error) {
    // rfind takes the last separator, so a path in the message that itself contains ": " does not
    // cut the reason short; with no separator the whole text is kept.
    const size_t colon = error.rfind(": ");
    return colon == std::string::npos ? error : error.substr(colon + 2);
}

// Sizes are compared first, so files of different length are told apart without reading them; an
// unreadable file, or one over kMaxFileBytes, makes the answer false.
bool sameBytes(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    const auto sizeA = fs::file_size(a, ec);
    if (ec) return false;
    const auto sizeB = fs::file_size(b, ec);
    if (ec || sizeA != sizeB) return false;
    std::string error;
    const auto bytesA = readRegularFile(a, kMaxFileBytes, error);
    const auto bytesB = readRegularFile(b, kMaxFileBytes, error);
    return bytesA && bytesB && *bytesA == *bytesB;
}

// Reads the whole library into memory, bounded by kMaxFileBytes, and writes it with mode 0755
// through a ".new" sibling; the error names the destination and keeps only the system's reason.
bool copyLibrary(const fs::path& from, const fs::path& to, std::string& error) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);  // a failure shows in the write
    std::string why;
    const auto bytes = readRegularFile(from, kMaxFileBytes, why);
    // A new file and one rename: games that have the old copy mapped keep it.
    if (!bytes || !replaceFileAtomically(to, *bytes, ".new", why, {.mode = 0755})) {
        error = "cannot copy the layer to " + to.string() + ": " + reasonOf(why);
        return false;
    }
    return true;
}

// Removing what is not there is no error.
std::error_code removeFile(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    // A parent path component that is a file means the target cannot exist either, so that error
    // is treated like an absent file.
    if (ec == std::errc::not_a_directory) ec.clear();
    return ec;
}

}  // namespace

fs::path userManifestPath() {
    return dataHomeDir() / "vulkan/implicit_layer.d" / kManifestFileName;
}

fs::path userLibraryPath() {
    return dataHomeDir() / "kestrelune" / "lib" / kLibraryFileName;
}

std::vector<fs::path> shippedLibraryCandidates(const fs::path& programDir) {
    return {
        programDir / kLibraryFileName,
        programDir / ".." / "lib/x86_64-linux-gnu" / kLibraryFileName,
        programDir / "../lib" / kLibraryFileName,
        programDir / "../lib64" / kLibraryFileName,
        programDir / "../lib/kestrelune" / kLibraryFileName,
    };
}

// The first existing candidate wins even when a later one also exists; when canonical fails, the
// uncanonical path is returned rather than nothing.
fs::path findShippedLibrary(const fs::path& programDir) {
    for (const fs::path& candidate : shippedLibraryCandidates(programDir)) {
        if (!isRegularFile(candidate)) continue;
        std::error_code ec;
        fs::path canonical = fs::canonical(candidate, ec);
        return ec ? candidate : canonical;
    }
    return {};
}

fs::path findShippedLibrary() {
    return findShippedLibrary(exeDir());
}

std::string readWholeFile(const fs::path& path) {
    std::string error;
    return readRegularFile(path, kMaxFileBytes, error).value_or(std::string());
}

bool isPortableRun() {
    return nonEmptyEnv("APPIMAGE") != nullptr || nonEmptyEnv("KESTRELUNE_RUN") != nullptr;
}

LayerInstallStatus layerInstallStatus() {
    return layerInstallStatus(findShippedLibrary());
}

LayerInstallStatus layerInstallStatus(const fs::path& shippedLibrary) {
    LayerInstallStatus status;
    status.manifest = userManifestPath();
    status.library = shippedLibrary;
    status.installed = isRegularFile(status.manifest);
    if (status.installed) {
        const std::string text = readWholeFile(status.manifest);
        status.recordedLibrary = manifestLibraryPath(text);
        // Without a shipped library there is nothing this program could be pointed at, so any
        // manifest counts as naming some other library.
        if (status.library.empty()) {
            status.pointsHere = false;
        } else if (isPortableRun()) {
            // The copy's path never changes, so only its bytes tell whether it
            // is this program's library or an older one.
            const fs::path copy = userLibraryPath();
            status.pointsHere =
                status.recordedLibrary == copy.string() && sameBytes(copy, status.library);
        } else {
            // A plain string comparison: the shipped path is canonical, so a manifest written by
            // installLayer with this same path matches, while one naming a symlink to it does not.
            status.pointsHere = status.recordedLibrary == status.library.string();
        }
        status.alwaysOn = manifestAlwaysOn(text);
    }
    // Every directory is checked without stopping at the first hit, and the flag is set even when
    // no user manifest exists.
    for (const char* dir : kSystemManifestDirs)
        if (isRegularFile(fs::path(dir) / kManifestFileName)) status.systemManifest = true;
    return status;
}

bool installLayer(bool alwaysOn, std::string& error) {
    const fs::path library = findShippedLibrary();
    if (library.empty()) {
        error = std::string("cannot find ") + kLibraryFileName + " next to " + exeDir().string();
        return false;
    }
    return installLayer(library, alwaysOn, error);
}

bool installLayer(const fs::path& shippedLibrary, bool alwaysOn, std::string& error) {
    fs::path recorded = shippedLibrary;
    // The manifest must name the copy, so the copy is written first; when copying fails, no
    // manifest is written and any old one stays.
    if (isPortableRun()) {
        recorded = userLibraryPath();
        if (!copyLibrary(shippedLibrary, recorded, error)) return false;
    }
    const fs::path manifest = userManifestPath();
    std::error_code ec;
    fs::create_directories(manifest.parent_path(), ec);  // a failure shows in the write
    // A temporary and one rename: a game starting now reads the old manifest
    // or the new one, never half of one.
    std::string why;
    if (!replaceFileAtomically(manifest, manifestText(recorded.string(), alwaysOn), ".tmp", why,
                               {.mode = 0644})) {
        error = "cannot write " + manifest.string();
        return false;
    }
    return true;
}

bool uninstallLayer(std::string& error) {
    // Both removals are attempted before either error is reported, so a failed library removal
    // does not keep the manifest from going; the library error is the one reported when both fail.
    const std::error_code manifestError = removeFile(userManifestPath());
    std::error_code libraryError;
    if (isPortableRun()) libraryError = removeFile(userLibraryPath());
    if (libraryError) {
        error = libraryError.message();
        return false;
    }
    if (manifestError) {
        error = manifestError.message();
        return false;
    }
    return true;
}

}  // namespace kestrelune::install
