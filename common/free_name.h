// Files this system adds beside others of their kind never replace one: a
// kept copy of the user's configuration, a recorded clip. Each takes the
// first free name of a numbered series.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrelune {

// Far more names than anyone keeps; a bound, so a directory full of them
// ends the search instead of running on.
inline constexpr int kMaxFreeNameAttempts = 1000;

// Tries `take(nameFor(0))`, `take(nameFor(1))`, … in turn. `take` answers 0
// when it took the name, EEXIST when something is there already (the next
// name is tried) and any other error number to end the search. The name
// taken; none, with the error number in `errorNumber`, when an attempt
// failed otherwise or every name was in use (EEXIST).
std::optional<std::filesystem::path> takeFirstFreeName(
    const std::function<std::filesystem::path(int attempt)>& nameFor,
    const std::function<int(const std::filesystem::path&)>& take, int& errorNumber);

// `file` + `suffix` for attempt 0, then + "." and the attempt number.
std::filesystem::path numberedName(const std::filesystem::path& file, std::string_view suffix,
                                   int attempt);

// Keeps the regular file `file` under the first free name of
// numberedName(file, suffix, …): a second link to it, else a copy of its
// bytes with its mode. The name it got; none, with "cannot keep a copy of
// <file>: <reason>" in `error`, when no copy could be made (nothing is left
// behind then). The file itself stays as it is.
std::optional<std::filesystem::path> keepCopyBeside(const std::filesystem::path& file,
                                                    std::string_view suffix, std::string& error);

// A rename that never replaces what is at `to`: 0, EEXIST when something is
// there, else the error number.
int moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `file` (a version of `beside` that stood in its place) to the first
// free name of numberedName(beside, suffix, …). The name it got; none, with
// "cannot keep a copy of <beside>: <reason>" in `error`, when it could not
// be moved (it stays where it is then).
std::optional<std::filesystem::path> moveToFreeName(const std::filesystem::path& file,
                                                    const std::filesystem::path& beside,
                                                    std::string_view suffix, std::string& error);

}  // namespace kestrelune
