// How much the recorder captures and where its clips go, from the
// KESTRELUNE_RECORD_* variables, and the bounds that keep a clip's memory
// and file in reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrelune::layer {

struct RecordingSettings {
    double delaySeconds = 10.0;  // before the first clip and between clips
    std::uint32_t framesPerClip = 240;
    std::uint32_t clipCount = 3;
};

// The bounds the values are clamped to before they become integers or
// nanoseconds; a value that is no number (NaN) keeps the default.
inline constexpr double kMaxRecordDelaySeconds = 365.0 * 24 * 3600;
inline constexpr std::uint32_t kMaxFramesPerClip = 1'000'000;
inline constexpr std::uint32_t kMaxClipCount = 1'000'000;

// Each text is a variable's value, null when it is unset or empty. Numbers
// are read as strtod reads them; the frame and clip counts are truncated
// toward zero and are at least 3 and 1.
RecordingSettings recordingSettingsFrom(const char* delay, const char* frames, const char* clips);
RecordingSettings recordingSettingsFromEnvironment();

// The delay in whole milliseconds, as nanoseconds.
std::int64_t recordDelayNs(double delaySeconds);

// A clip held in memory and written in one piece may be at most this large.
inline constexpr std::uint64_t kMaxClipBytes = 4096ull * 1024 * 1024;

// The bytes of one clip's frames and, with depth, its depth planes.
std::uint64_t clipDataBytes(std::uint32_t width, std::uint32_t height, std::uint32_t frames,
                            bool depth);

// The size in MB (rounded up) of a clip over kMaxClipBytes, else no value.
std::optional<std::uint64_t> clipTooLargeMb(std::uint32_t width, std::uint32_t height,
                                            std::uint32_t frames, bool depth);

// "<program>-<pid>-clip<n>.ksclip" in at most 127 characters: a long program
// name is shortened, never the part that tells the clips apart.
std::string clipFileName(const std::string& programName, int pid, std::uint32_t clip);

}  // namespace kestrelune::layer
