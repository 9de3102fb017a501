// The per-user install of the layer, without root: the manifest in the
// user's implicit-layer directory and, for portable runs, a copy of the layer
// library at a fixed per-user place for the manifest to name. Used by the
// settings app and the tool; keeps no state between calls.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/layer_manifest.h"

namespace kestrelune::install {

struct LayerInstallStatus {
    std::filesystem::path manifest;  // the user manifest path
    std::filesystem::path library;   // the shipped library, canonical; empty when none
    bool installed = false;          // the user manifest is a regular file
    bool systemManifest = false;     // a system-wide manifest of ours exists too
    bool pointsHere = false;         // the user manifest names this program's library
    std::string recordedLibrary;     // the manifest's library path, escapes undone
    bool alwaysOn = false;           // installed without an enable variable
};

std::filesystem::path userManifestPath();
std::filesystem::path userLibraryPath();

// Where a program in `programDir` looks for the layer library, in order.
std::vector<std::filesystem::path> shippedLibraryCandidates(
    const std::filesystem::path& programDir);
// The first candidate that is a regular file, canonical; empty when none is.
std::filesystem::path findShippedLibrary(const std::filesystem::path& programDir);
// The same for the running program.
std::filesystem::path findShippedLibrary();

// All bytes of a regular file; empty when it cannot be read.
std::string readWholeFile(const std::filesystem::path& path);

// Started from an AppImage or with KESTRELUNE_RUN: the program's own path
// will not last, so the manifest names a per-user copy of the library.
bool isPortableRun();

LayerInstallStatus layerInstallStatus();
// The same with `shippedLibrary` taken as this program's library.
LayerInstallStatus layerInstallStatus(const std::filesystem::path& shippedLibrary);

// Writes the user manifest for this program's library (in a portable run
// after refreshing the per-user copy). False with `error` set on failure.
bool installLayer(bool alwaysOn, std::string& error);
// The same with `shippedLibrary` taken as this program's library.
bool installLayer(const std::filesystem::path& shippedLibrary, bool alwaysOn, std::string& error);

// Removes the user manifest and, in a portable run, the per-user library
// copy; what is already gone is no error. A system-wide manifest is never
// touched.
bool uninstallLayer(std::string& error);

}  // namespace kestrelune::install
