/*
 * Turns the KESTRELUNE_RECORD_* values into clamped RecordingSettings and computes a clip's byte
 * size and file name; number does the reading and clamping for all three settings.
 */
#include "layer/capture/recording_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/env.h"

namespace kestrelune::layer {

namespace {

// strtod's reading of `text`, clamped to [low, high]; `fallback` without a
// text or for NaN.
double number(const char* text, double fallback, double low, double high) {
    if (!text) return fallback;
    const double value = std::strtod(text, nullptr);
    if (std::isnan(value)) return fallback;
    return std::clamp(value, low, high);
}

}  // namespace

RecordingSettings recordingSettingsFrom(const char* delay, const char* frames, const char* clips) {
    RecordingSettings s;
    // A negative delay means at once, the same as none.
    s.delaySeconds = number(delay, s.delaySeconds, 0.0, kMaxRecordDelaySeconds);
    // The clamp happens before the cast, so "2" becomes 3 and "100.9" becomes 100, and no value
    // can overflow the uint32.
    s.framesPerClip =
        static_cast<std::uint32_t>(number(frames, s.framesPerClip, 3.0, kMaxFramesPerClip));
    s.clipCount = static_cast<std::uint32_t>(number(clips, s.clipCount, 1.0, kMaxClipCount));
    return s;
}

RecordingSettings recordingSettingsFromEnvironment() {
    return recordingSettingsFrom(nonEmptyEnv("KESTRELUNE_RECORD_DELAY"),
                                 nonEmptyEnv("KESTRELUNE_RECORD_FRAMES"),
                                 nonEmptyEnv("KESTRELUNE_RECORD_CLIPS"));
}

std::int64_t recordDelayNs(double delaySeconds) {
    // Truncates to milliseconds first: 1.2345 s gives 1234 ms, then 1,234,000,000 ns; the largest
    // delay, 365 days, is about 3.15e16 ns, well inside int64.
    return static_cast<std::int64_t>(delaySeconds * 1000.0) * 1'000'000;
}

std::uint64_t clipDataBytes(std::uint32_t width, std::uint32_t height, std::uint32_t frames,
                            bool depth) {
    // In long double, so an absurd size saturates instead of wrapping.
    const long double bytes =
        static_cast<long double>(width) * height * 4.0L * frames * (depth ? 2.0L : 1.0L);
    if (bytes >= 18446744073709551615.0L) return UINT64_MAX;
    return static_cast<std::uint64_t>(bytes);
}

std::optional<std::uint64_t> clipTooLargeMb(std::uint32_t width, std::uint32_t height,
                                            std::uint32_t frames, bool depth) {
    const std::uint64_t bytes = clipDataBytes(width, height, frames, depth);
    if (bytes <= kMaxClipBytes) return std::nullopt;
    constexpr std::uint64_t mb = 1024 * 1024;
    // Rounds up: 4 GiB plus one byte reports 4097 MB.
    return bytes / mb + (bytes % mb ? 1 : 0);
}

std::string clipFileName(const std::string& programName, int pid, std::uint32_t clip) {
    constexpr std::size_t kLongest = 127;
    const std::string tail = "-" + std::to_string(pid) + "-clip" + std::to_string(clip) + ".ksclip";
    // With pid 4321 and clip 2 the tail "-4321-clip2.ksclip" has 18 characters, so up to 109
    // characters of the program name are kept; the tail stays well under 127, so the subtraction
    // cannot wrap.
    return programName.substr(0, kLongest - tail.size()) + tail;
}

}  // namespace kestrelune::layer
