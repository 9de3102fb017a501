#include "common/paths.h"

#include "common/env.h"

#include <cstdlib>
#include <system_error>

namespace kestrelune {

std::filesystem::path homeDir() {
    const char* home = nonEmptyEnv("HOME");
    return home ? std::filesystem::path(home) : std::filesystem::path("/tmp");
}

std::filesystem::path dataHomeDir() {
    if (const char* data = nonEmptyEnv("XDG_DATA_HOME")) return data;
    return homeDir() / ".local/share";
}

std::filesystem::path exeDir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return exe.parent_path();
    auto cwd = std::filesystem::current_path(ec);
    // Callers build search paths from this in exit handlers and error
    // messages: an answer that throws would be worse than a relative one.
    return ec ? std::filesystem::path(".") : cwd;
}

}  // namespace kestrelune
