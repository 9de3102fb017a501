// Writing a finished clip to disk, off the game's present path, and the one
// clip the process may hold in memory at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrelune::layer {

// A line on standard error with the layer's prefix, written directly (not
// through the log, which KESTRELUNE_LOG may silence) in one write.
void recordingLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where the clips of one recorder go: "<program>-<pid>-clip<n>.ksclip" in
// `directory`, with n the process's clip number.
struct ClipName {
    std::filesystem::path directory;
    std::string programName;
    int pid = 0;
};

// Clips are numbered for the whole process, from 1, whichever swapchain
// records them: a swapchain made again (a resize, a hook) must not write its
// first clip over the previous swapchain's. The number the next clip will
// take unless its name is already in use.
std::uint32_t nextClipNumber();

// Writes the clip under the name of the process's next clip number whose
// file does not exist yet: first to that name + ".part", opened without
// following a symbolic link, then, once whole and closed, moved to the name
// without replacing anything (a name taken meanwhile moves it to the next
// free number). Says "kestrelune: recording: wrote <the name it got> ...".
// When the file cannot be opened, written or closed, says "kestrelune:
// recording: could not write <name>.part: <the system's reason>"; when it
// cannot be moved to a free name, the same with <name>. Either way the
// ".part" file it made is removed (one it could not open is left alone)
// and the game goes on. The frame count is timestamps.size(); depth is
// written only when `flags` carries the depth bit.
void writeClipFile(const ClipName& name, std::uint32_t width, std::uint32_t height,
                   std::uint32_t flags, std::vector<std::uint64_t> timestamps,
                   std::vector<std::uint8_t> pixels, std::vector<float> depth);

// A clip in memory may be a few GB: the process fills or writes at most one
// at a time. A recorder claims the clip before it starts one; the claim
// passes to the clip's writer, which gives it back when the file is done, or
// the recorder gives it back when it drops the clip.
bool claimClip();
void releaseClip();

// Starts a detached thread that runs writeClipFile and then releaseClip; a
// process that exits meanwhile waits up to 10 s for it. Throws
// std::system_error when no thread can be started (the claim is then still
// the caller's).
void startClipWriter(ClipName name, std::uint32_t width, std::uint32_t height, std::uint32_t flags,
                     std::vector<std::uint64_t> timestamps, std::vector<std::uint8_t> pixels,
                     std::vector<float> depth);

}  // namespace kestrelune::layer
