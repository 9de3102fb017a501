// The directories every other path of the system is built from. Each call
// reads the environment and the file system anew.
#pragma once

#include <filesystem>

namespace kestrelune {

// HOME when set and non-empty, else "/tmp".
std::filesystem::path homeDir();
// XDG_DATA_HOME when set and non-empty, else homeDir()/.local/share.
std::filesystem::path dataHomeDir();
// Directory of the running executable; the working directory when
// /proc/self/exe cannot be read, "." when neither can be determined.
std::filesystem::path exeDir();

}  // namespace kestrelune
