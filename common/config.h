// The configuration shared by the settings app, the layer and the tool: the
// click-to-hook settings, a default profile and the game profiles, and the
// choice of the profile that applies to a program.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrelune::config {

// Present mode of the game's swapchain; an index into presentModeOptions.
// Kept a plain integer so that a hand-edited or future value survives a
// round trip through the app instead of being squeezed into a known one.
using PresentMode = std::int32_t;
inline constexpr PresentMode kPresentFifo = 0;
inline constexpr PresentMode kPresentFifoRelaxed = 1;
inline constexpr PresentMode kPresentMailbox = 2;
inline constexpr PresentMode kPresentImmediate = 3;

// Upscaling filter; an index into scalingOptions.
using Scaling = std::int32_t;
inline constexpr Scaling kScalingOff = 0;
inline constexpr Scaling kScalingFsr1 = 1;
inline constexpr Scaling kScalingInteger = 2;
inline constexpr Scaling kScalingNearest = 3;
inline constexpr Scaling kScalingBilinear = 4;

// One row of an option table: the value, the word stored in the file (and
// printed by the tool and the layer), and the text the app shows.
struct EnumOption {
    std::int32_t value;
    const char* key;
    const char* label;
};

inline constexpr std::array<EnumOption, 4> presentModeOptions{{
    {kPresentFifo, "fifo", "V-Sync (FIFO)"},
    {kPresentFifoRelaxed, "fifo_relaxed", "Adaptive V-Sync (FIFO relaxed)"},
    {kPresentMailbox, "mailbox", "Mailbox (low latency, no tearing)"},
    {kPresentImmediate, "immediate", "Immediate (tearing allowed)"},
}};

inline constexpr std::array<EnumOption, 5> scalingOptions{{
    {kScalingOff, "off", "Off"},
    {kScalingFsr1, "fsr1", "AMD FSR 1"},
    {kScalingInteger, "integer", "Integer"},
    {kScalingNearest, "nearest", "Nearest neighbor"},
    {kScalingBilinear, "bilinear", "Bilinear"},
}};

// The key word of `value` in `options`, "?" when the table has no such row.
const char* optionKey(std::span<const EnumOption> options, std::int32_t value);
// The value whose key word is exactly `key` (case-sensitive), if any.
std::optional<std::int32_t> optionValue(std::span<const EnumOption> options, std::string_view key);

// Every per-game setting. Ranges are enforced when the file is read.
struct Profile {
    std::string name = "Default";
    std::vector<std::string> match;  // program names; always empty in defaults
    bool frameGen = true;
    std::int32_t multiplier = 2;  // 2..20
    double flowScale = 1.0;       // 0.25..1
    bool performanceMode = false;
    bool hdr = false;
    PresentMode presentMode = kPresentFifo;  // 0..3
    bool adaptive = false;
    std::int32_t maxMultiplier = 6;  // 2..8
    double minBaseFps = 0.0;         // 0..240
    std::string frameGenGpu;         // 32 lower-case hex digits of a device UUID; empty: game's GPU
    std::string reportGpu;           // see gpu_presets.h; empty: the real GPU
    bool displayOnFrameGenGpu = false;
    Scaling scaling = kScalingOff;  // 0..4
    double renderScale = 1.0;       // 0.33..1
    double sharpness = 0.5;         // 0..1
    bool fullscreenOnHook = true;
};

struct Config {
    std::int32_t hookMode = 0;    // 0 click to hook, 1 launch option only
    std::int32_t hookDelay = 10;  // seconds, 1..60
    Profile defaults;             // named "Default", empty match list
    std::vector<Profile> games;   // in file order

    // The game profile named `requested` (exact, case-sensitive) when one is
    // and `requested` is non-empty; else the first game profile whose match
    // list names `program` ignoring ASCII case; else `defaults`. "auto" has no
    // meaning here: callers that use it must not pass it on. The reference
    // lives as long as this Config and its `games` list stay unchanged.
    const Profile& profileFor(std::string_view program, const char* requested) const;
    const Profile& profileFor(std::string_view program, const std::string& requested) const {
        return profileFor(program, requested.c_str());
    }
};

// True when `pattern` is non-empty and, ASCII-lower-cased, equals the
// already lower-cased program name as a whole.
bool matchesProgram(std::string_view pattern, std::string_view lowerProgram);

}  // namespace kestrelune::config
