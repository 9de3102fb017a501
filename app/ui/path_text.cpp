/*
 * Display texts: tildePath swaps a home-directory prefix for "~", and shortGpuName drops a
 * parenthesised tail.
 */
#include "app/ui/path_text.h"

#include "common/paths.h"

namespace kestrelune::ui {

std::string tildePath(const std::string& path) {
    const std::string home = homeDir().string();
    if (home.empty() || home == "/") return path;
    if (path == home) return "~";
    // The byte after the prefix must be '/': with home /home/u, "/home/u/x" becomes "~/x" but
    // "/home/uv" is left as it is.
    if (path.size() > home.size() && path.compare(0, home.size(), home) == 0 &&
        path[home.size()] == '/')
        return "~" + path.substr(home.size());
    return path;
}

std::string shortGpuName(const std::string& name) {
    const std::size_t open = name.rfind(" (");
    // Cuts at the last " (" and only when the name ends in ')': "GPU A (drv 1)" gives "GPU A".
    if (open == std::string::npos || name.size() < 2 || name.back() != ')') return name;
    return name.substr(0, open);
}

std::string shortGpuName(const gpu::GpuInfo& gpu) {
    return shortGpuName(gpu.name);
}

}  // namespace kestrelune::ui
