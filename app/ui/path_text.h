// Texts the pages show for paths and GPU names.
#pragma once

#include <string>

#include "common/gpu_list.h"

namespace kestrelune::ui {

// `path` with the home directory shown as "~" (byte-wise: /home/user does
// not shorten /home/username); unchanged when the home is empty or "/".
std::string tildePath(const std::string& path);

// The GPU's name without a driver suffix in parentheses at its end.
std::string shortGpuName(const gpu::GpuInfo& gpu);
std::string shortGpuName(const std::string& name);

}  // namespace kestrelune::ui
