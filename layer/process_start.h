// When this process started, for telling a hook command sent to it from one
// left behind by an earlier process that had the same pid.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrelune::layer {

// The start of this process in nanoseconds since the Unix epoch: the boot
// time of /proc/stat plus the start tick of /proc/self/stat. Both are
// rounded down, so a file written after the start is never judged older.
std::optional<std::int64_t> processStartNs();

// The start tick (the 22nd field) of a /proc/<pid>/stat text. The process
// name in the second field may hold blanks and parentheses, so the fields
// are counted from its last ')'.
std::optional<std::uint64_t> startTicksOf(std::string_view statText);

// The "btime" value of a /proc/stat text: the boot time in whole seconds
// since the Unix epoch.
std::optional<std::int64_t> bootTimeOf(std::string_view procStatText);

}  // namespace kestrelune::layer
