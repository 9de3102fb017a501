// `fgtest --save-clip`: a scene written as a clip file, every multiplier-th
// frame a real frame and the frames between the true in-between frames.
#pragma once

#include <cstdint>
#include <optional>

#include "cli/bench/fgtest_options.h"

namespace kestrelune::cli {

// Frames in the clip for these options: multiplier x max(frames, 4) + 1; no
// value when the count or the file size would not fit the clip format.
std::optional<std::uint32_t> syntheticClipFrames(const FgTestOptions& options);

// Writes the clip; returns the tool's exit code (0, or 1 when the file
// could not be written or the clip would be too large).
int writeSyntheticClip(const FgTestOptions& options);

}  // namespace kestrelune::cli
