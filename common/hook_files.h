// The files through which controllers (the app, the tool) and the layer in a
// game process talk: "<pid>.cmd" written by a controller, "<pid>.status"
// written by the layer, both key=value lines in the runtime directory. The
// writers and readers of both formats live here together.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrelune::hook {

// Command and status files are tiny; anything larger is not ours.
inline constexpr std::size_t kMaxHookFileBytes = 64 * 1024;

// runtimeDir()/"<pid>.status" and runtimeDir()/"<pid>.cmd"; empty when there
// is no runtime directory.
std::filesystem::path statusPath(std::int32_t pid);
std::filesystem::path commandPath(std::int32_t pid);

// Key=value text: one pair per line, split at the first "=", nothing
// trimmed (a carriage return belongs to the value), the last of a repeated
// key wins, lines without "=" carry nothing.
using KeyValues = std::map<std::string, std::string>;
KeyValues parseKeyValues(std::string_view text);
// The pairs of a regular file of at most kMaxHookFileBytes; empty for a
// missing, unreadable, oversized or non-regular file (a FIFO never blocks).
KeyValues readKeyValueFile(const std::filesystem::path& path);
// The value of `key`, the empty text when it does not occur.
const std::string& valueOf(const KeyValues& values, const char* key);
// `text` with every line feed and carriage return turned into a blank, so a
// value never spans lines.
std::string oneLine(std::string text);

struct HookCommand {
    bool active = false;
    std::string profile = "auto";  // a profile name, or "auto"
    std::uint64_t sequence = 0;    // 0 asks sendHookCommand for the next number
};

// The exact command file text: "active=", "profile=" (line breaks turned into
// blanks) and "sequence=" lines, each ended by a line feed.
std::string formatHookCommand(const HookCommand& command);

// A command from parsed pairs: active only for exactly "1", profile "auto"
// when missing or empty, sequence by strtoull rules (0 when missing). No
// command when there are no pairs.
std::optional<HookCommand> parseHookCommand(const KeyValues& values);

// The command in the command file of `pid`, if any.
std::optional<HookCommand> readHookCommand(std::int32_t pid);

// Replaces the command file of `pid` (temporary name: the path + ".tmp" + the
// writer's pid). A sequence of 0 becomes the file's previous sequence + 1
// (1 when there is none, and never 0 after a wrap) and is stored back into
// `command`; senders in other processes wait on a lock in the runtime
// directory meanwhile, so no two commands share a number. False, with the
// reason in `*error` when given, when the file could not be written, when
// another program held that lock for over a second, or when the command text
// would be larger than kMaxHookFileBytes (then nothing is written, the
// sequence is not taken and, when the shortest number would not fit either,
// the lock is not waited for).
bool sendHookCommand(std::int32_t pid, HookCommand& command, std::string* error = nullptr);

// One status file as read back.
struct HookStatus {
    std::int32_t pid = 0;  // from the file name, never from its "pid" line
    std::string process;
    bool active = false;
    std::string profile;  // empty while idle
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double fps = 0.0;          // game frames per second
    double outputFps = 0.0;    // frames shown per second, generated ones included
    std::string note;          // the layer's last problem text
    std::int64_t updated = 0;  // seconds since the Unix epoch
};

// Each text of a status file (process, profile, note) is cut to this many
// bytes, at a character boundary, so that a whole status file always fits
// the readers' kMaxHookFileBytes: a game with an absurdly long profile name
// must still be listed and controllable.
inline constexpr std::size_t kMaxStatusTextBytes = 4096;

// The status file text for process `pid` (`status.pid` is not consulted):
// pid, process, active, profile (empty unless active), width, height, fps,
// output_fps (both %g), note, updated; line breaks inside texts become
// blanks and each text is cut to kMaxStatusTextBytes.
std::string formatHookStatus(const HookStatus& status, std::int32_t pid);

// Writes the status file of `pid` with `updated` set to the current time,
// under the temporary name path + ".tmp" + the writer's pid and one rename.
// False with the reason in `error` when it could not; the previous file then
// stays as it was.
bool writeHookStatus(const HookStatus& status, std::int32_t pid, std::string& error);

// A status from parsed pairs (pid from the argument); no value for no pairs.
std::optional<HookStatus> parseHookStatus(std::int32_t pid, const KeyValues& values);

// The status file of `pid`; no value when missing, unreadable or empty.
std::optional<HookStatus> readHookStatus(std::int32_t pid);

// The pid named by a status file name: the stem before ".status" must be all
// digits with a value in 1..INT32_MAX; other names are none of ours.
std::optional<std::int32_t> statusFilePid(std::string_view fileName);

// Removes both files of `pid`, ignoring errors.
void removeHookFiles(std::int32_t pid);

// One status per live process with a status file, in directory order. Files
// of processes that are gone are removed together with their command files.
std::vector<HookStatus> listHooks();

}  // namespace kestrelune::hook
