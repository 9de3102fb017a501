// The options of `kestrelune-cli fgtest`, shared by the scene test, the
// synthetic clip writer and the clip scoring.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrelune::cli {

struct FgTestOptions {
    std::uint32_t width = 1280;
    std::uint32_t height = 720;
    std::int32_t multiplier = 2;  // real plus generated frames per real frame, 2..8
    float flow = 1.0f;            // 0.25..1
    bool performance = false;
    bool varied = false;
    bool quiet = false;  // one summary row per scene (the scene "all")
    std::string scene = "slide";
    bool debug = false;
    std::uint32_t bench = 0;
    bool allFrames = false;
    std::uint64_t frames = 12;  // real frames, at least 4
    std::string gpu;            // device UUID as 32 lower-case hex digits
    std::filesystem::path outDir;
    bool depth = false;
    bool noDepth = false;  // recorded clips: ignore their depth planes
    bool even = false;     // recorded clips: ignore their timestamps
    std::vector<std::filesystem::path> clips;
    std::filesystem::path saveClip;
};

// The arguments after "fgtest". No value means the usage text is the answer:
// an unknown option, a numeric option whose value is missing, is not wholly a
// number or lies outside its range (-m 2..8, --flow 0.25..1, --size sides
// from 1, --frames and --bench up to 2^31 - 1), or a scene that is none of the
// scenes nor "all".
std::optional<FgTestOptions> parseFgTestOptions(const std::vector<std::string>& args);

}  // namespace kestrelune::cli
