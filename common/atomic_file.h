// Whole-file reads and atomic replacement, shared by every file the system
// writes for another process to read (configuration, hook command and status
// files, clips, the layer copy). A reader never sees half a file, a planted
// symbolic link at the temporary name cannot redirect a write, and a reader is
// never blocked by a FIFO or flooded by a huge file put in a file's place.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/file_stamp.h"

namespace kestrelune {

// The step of replaceFileAtomically that failed and the system's error
// number, for callers whose messages name the step in words of their own.
struct ReplaceFailure {
    enum class Step { None, Create, Write, Rename };
    Step step = Step::None;
    int errorNumber = 0;
    std::filesystem::path temp;  // the temporary name the step used
};

// Whether the new contents reach the disk before the rename. The rename alone
// is all a reader needs; a file that must survive a power cut (the user's
// configuration) pays for an fsync, files that live only as long as a process
// (hook commands and status) do not, since an fsync costs milliseconds on a
// game's thread.
enum class FileSync { Durable, RenameOnly };

// Which mode the new file gets. Files only this system reads (hook
// commands, status, the manifest, the layer copy) get exactly the mode the
// caller asks for. A file the user owns and may have opened up or locked
// down by hand (the configuration) keeps the mode of the file it replaces,
// read and write for its owner added, and a first one gets the caller's mode
// less the umask, as any new file.
enum class FileMode { AsGiven, LikeReplaced };

// How the temporary name is taken. Reclaim: whatever stands at the name is
// a leftover of a writer of the same name that died, and is removed first;
// for names only one writer uses at a time. FirstFree: the first free name
// of a numbered series is taken and nothing found is ever removed or
// truncated, since it may be another writer's file halfway through its save
// (two settings windows on one configuration) or a version a save moved
// aside.
enum class TempName { Reclaim, FirstFree };

struct ReplaceOptions {
    unsigned mode = 0600;
    FileSync sync = FileSync::Durable;
    FileMode fileMode = FileMode::AsGiven;
    TempName tempName = TempName::Reclaim;
};

// For a caller that follows a file someone else may change too (the user's
// configuration, open in an editor): what the replacement put in place and
// what it displaced.
struct ReplaceOutcome {
    // The new file as written, taken before it was renamed into place: a
    // write landing an instant after the rename is then no write of ours.
    FileStamp written;
    // The file that stood at the target when the new one took its place,
    // moved to the temporary name in the same step instead of being
    // replaced, however late it was put there. The caller keeps or removes
    // it. None when nothing stood there, or on a file system that cannot
    // exchange two names (the plain rename replaced it then).
    std::optional<std::filesystem::path> displaced;
};

// Writes `bytes` to a temporary file beside `target`, named `target` +
// `tempSuffix` (or, with TempName::FirstFree, the first free name of
// numberedName(target, tempSuffix, …)), opened O_CREAT|O_EXCL|O_NOFOLLOW
// with `options.mode` and then given its mode as `options.fileMode` says;
// syncs it when `options.sync` says so and renames it over `target`, or,
// when `outcome` is given, exchanges it with what is at `target` (see
// ReplaceOutcome). On failure the target is untouched, the temporary
// removed, `error` holds "<what> <path>: <reason>" and `*failure` (when
// given) the failed step and the temporary name it used.
bool replaceFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                           const std::string& tempSuffix, std::string& error,
                           const ReplaceOptions& options = {}, ReplaceFailure* failure = nullptr,
                           ReplaceOutcome* outcome = nullptr);

// Puts the file `from` at `to` without losing what stands there: that takes
// `from`'s name in the same step (`swappedOut` then says so); with nothing
// there, `from` is moved only while the name stays free. 0, else the error
// number: EINVAL or ENOSYS on a file system that cannot exchange two names.
int exchangeIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to,
                      bool& swappedOut);

// What a reader or writer says of a path where something other than a
// regular file stands: the path, then this.
inline constexpr const char* kNotRegularFile = " is not a regular file";

// Reads a regular file whole, following no FIFO, device or directory and
// reading at most `maxBytes` (a longer file is refused). No value, with
// `error` set, when the path is missing, not a regular file, too long or
// unreadable.
std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes,
                                           std::string& error);

}  // namespace kestrelune
