// Finding processes by name: the programs the user runs (for picking a game
// profile's target), the parent of a process, and the rule that names a
// program by its ".exe" argument when it runs through Wine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrelune::hook {

struct ProcessCandidate {
    std::int32_t pid = 0;  // the first process met with this name
    std::string name;      // ".exe" file name from the command line, or the executable's
    bool windows = false;  // the name came from a ".exe" argument

    // Windows programs first, then by ASCII-lower-cased name, bytewise.
    bool operator<(const ProcessCandidate& other) const;
};

// The user's own processes with a command line, named as above, minus a
// fixed list of desktop, shell, audio, Wine-service and launcher programs,
// one entry per lower-cased name, sorted. Unreadable entries are skipped.
std::vector<ProcessCandidate> scanProcesses();

// True for a name the scan never lists (exact, case-sensitive).
bool isSkippedProgram(std::string_view name);

// The parent pid from /proc/<pid>/stat (the number after the state that
// follows the last ')'); 0 when it cannot be read.
std::int32_t parentPid(std::int32_t pid);
// The same from the text of a stat file.
std::int32_t parentPidFromStat(std::string_view stat);

// The text after the last '/' or '\', or the whole text.
std::string baseName(std::string_view path);

// A command line file split at NUL bytes: each NUL ends an argument (two in a
// row give an empty one), a last piece without NUL counts when non-empty.
std::vector<std::string> splitCommandLine(std::string_view bytes);
// The split arguments of a /proc/<pid>/cmdline file; none when unreadable.
std::vector<std::string> readCommandLine(const std::filesystem::path& path);

// Whether an argument that is exactly ".exe" names a program. The scan lists
// whatever the user runs; the layer wants a real file name for its profile.
enum class BareExe { Counts, DoesNotCount };

// The base name (in its own letter case) of the first argument whose
// lower-cased form ends in ".exe"; none when no argument does.
std::optional<std::string> windowsProgramName(const std::vector<std::string>& args,
                                              BareExe bareExe);

}  // namespace kestrelune::hook
