/*
 * Builds the per-process command and status paths and does the key=value reading they share. Both
 * paths come from runtimeFile. readKeyValueFile reads a bounded regular file and splits it with
 * parseKeyValues, and valueOf hands out references into the map or into a static empty string.
 */
#include "common/hook_files.h"

#include <unistd.h>

#include <string>

#include "common/atomic_file.h"
#include "common/runtime_dir.h"

namespace kestrelune::hook {

namespace fs = std::filesystem;

namespace {
fs::path runtimeFile(std::int32_t pid, const char* suffix) {
    const fs::path dir = runtimeDir();
    // Without a safe directory there is no path: a relative "<pid>.cmd" would
    // land in whatever directory the caller happens to run in.
    if (dir.empty()) return {};
    return dir / (std::to_string(pid) + suffix);
}
}  // namespace

fs::path statusPath(std::int32_t pid) {
    return runtimeFile(pid, ".status");
}
fs::path commandPath(std::int32_t pid) {
    return runtimeFile(pid, ".cmd");
}

KeyValues parseKeyValues(std::string_view text) {
    KeyValues values;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // A last line without a line feed is still parsed: "a=1\nb=2" yields both pairs.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // "k=a=b" gives key "k" with value "a=b"; "=x" stores an empty key.
        values[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
    }
    return values;
}

KeyValues readKeyValueFile(const fs::path& path) {
    if (path.empty()) return {};
    std::string error;
    auto bytes = readRegularFile(path, kMaxHookFileBytes, error);
    return bytes ? parseKeyValues(*bytes) : KeyValues{};
}

const std::string& valueOf(const KeyValues& values, const char* key) {
    // Static, so a missing key still yields a reference that outlives the call. A found value is
    // valid only while `values` lives.
    static const std::string none;
    auto it = values.find(key);
    return it == values.end() ? none : it->second;
}

std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

void removeHookFiles(std::int32_t pid) {
    for (const fs::path& path : {statusPath(pid), commandPath(pid)})
        if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace kestrelune::hook
