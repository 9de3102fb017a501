// Whether a file was written by the process now running under its pid. A
// pid goes to a new program when its process ends: the tool must not write a
// command for a program the user never named, and a game must not apply a
// command left behind for an earlier process that had its pid.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace kestrelune::hook {

// The start tick (the 22nd field) of a /proc/<pid>/stat text. The process
// name in the second field may hold blanks and parentheses, so the fields
// are counted from its last ')'.
std::optional<std::uint64_t> startTicksOf(std::string_view statText);

// Seconds since boot at which `pid` started; none when it cannot be read.
std::optional<double> processStartSinceBoot(int pid);

// Seconds since boot of the file's last modification; none when it is missing.
std::optional<double> modifiedSinceBoot(const std::filesystem::path& path);

// A process can only have written a file after it started. The slack covers
// the coarse clocks of both times.
bool couldHaveWritten(double startedSinceBoot, double writtenSinceBoot);

// The process running as `pid` started before its status file was last
// written, so the status file (and a command file we write) is its own.
bool statusWrittenByRunningProcess(int pid);

// A process id as a command line gives it: decimal digits only, above 0 and
// within 32 bits; nothing for any other text.
std::optional<int> parsePid(std::string_view text);

// Whether a process runs as `pid`; also true for one of another user.
bool processExists(int pid);

}  // namespace kestrelune::hook
