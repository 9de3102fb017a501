// `fgtest --clip`: the engine regenerates the frames between every
// multiplier-th frame of recorded clips, at the times they were recorded,
// and is scored against the recorded frames next to a blend and a repeat.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/bench/fgtest_options.h"
#include "cli/bench/frame_generator.h"

namespace kestrelune::cli {

// Returns 0 when the generated frames beat the blend on every clip, 2 when
// not, 1 on an error (reported as "fgtest: <text>").
int scoreClips(const FgTestOptions& options, const DeviceFactory& devices);

// "nd", "rd" or "th": the ordinal suffix of a multiplier 2..8.
const char* ordinalSuffix(std::int32_t multiplier);

// The times of the multiplier - 1 frames between kept frames p and k = p + m:
// i / m when `even` or the timestamps do not increase, else where each frame
// was recorded between the two, kept inside 0.01..0.99.
std::vector<float> clipPairTimes(const std::vector<std::uint64_t>& timestamps, std::uint32_t p,
                                 std::uint32_t k, std::int32_t multiplier, bool even);

// One byte per pixel: 1 where the truth or the later kept frame differs from
// the earlier kept frame by more than 12 in R, G or B. `moving` is their count.
std::vector<std::uint8_t> movingMask(const std::vector<std::uint8_t>& earlier,
                                     const std::vector<std::uint8_t>& later,
                                     const std::vector<std::uint8_t>& truth, std::size_t& moving);

// Frames per second over the clip; 0 for fewer than two frames or timestamps
// that do not increase from the first to the last.
double recordedRate(const std::vector<std::uint64_t>& timestamps);

// "<clip name without its last extension>" + suffix, in `dir`.
std::filesystem::path worstImagePath(const std::filesystem::path& dir,
                                     const std::filesystem::path& clip, const std::string& suffix);

}  // namespace kestrelune::cli
