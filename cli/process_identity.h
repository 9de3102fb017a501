// Whether the process now running under a pid is the one that wrote that
// pid's status file. Between finding a layer process and writing its command
// file the process may exit and its pid go to a new program; a command file
// written then would hook a program the user never named.
#pragma once

#include <filesystem>
#include <optional>

namespace kestrelune::cli {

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

}  // namespace kestrelune::cli
