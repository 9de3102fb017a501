// The per-user directory where controllers leave hook commands for game
// processes and the layer leaves its status files.
#pragma once

#include <filesystem>

namespace kestrelune::hook {

// The runtime directory, chosen once per process by chooseRuntimeDir and
// kept for its whole life (also for exit handlers). Empty when no safe
// directory exists; then every write into it fails.
std::filesystem::path runtimeDir();

// KESTRELUNE_RUNTIME_DIR when set and non-empty (taken as it is); else
// /tmp/kestrelune-<uid>, created 0700; else HOME/.cache/kestrelune/run,
// created and set to 0700. A created directory counts only when it is a
// real directory (no symbolic link) owned by this user with no group or
// other permission bits; when neither does, the result is empty.
std::filesystem::path chooseRuntimeDir();

// chooseRuntimeDir with its inputs spelled out: the value of
// KESTRELUNE_RUNTIME_DIR (null or empty: unset), the directory that holds
// "kestrelune-<uid>" ("/tmp"), the home directory ("/tmp" when HOME is unset
// or empty) and the user id.
std::filesystem::path chooseRuntimeDirFrom(const char* envDir, const std::filesystem::path& tmpRoot,
                                           const std::filesystem::path& home, unsigned uid);

// The check above for one path: a directory, not a symbolic link, owned by
// `uid`, mode without group and other bits.
bool isPrivateDirectory(const std::filesystem::path& path, unsigned uid);

}  // namespace kestrelune::hook
