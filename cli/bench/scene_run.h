// `fgtest` on synthetic scenes: the engine generates the in-between frames of
// a scene with known motion and they are scored against the true frames,
// next to the time-weighted blend and a repeat of the earlier real frame.
#pragma once

#include "cli/bench/fgtest_options.h"
#include "cli/bench/frame_generator.h"

namespace kestrelune::cli {

// One scene; returns 0 pass, 2 fail, 1 error (reported on standard error).
int runFgTest(const FgTestOptions& options, const DeviceFactory& devices);

// The scene "all": every scene as one quiet row; the worst exit code wins.
int runAllScenes(const FgTestOptions& options, const DeviceFactory& devices);

// The varied-time test of one scene on an open stream; prints its verdict.
int runVariedTest(const FgTestOptions& options, FrameGenerator& generator);

// GPU time of the benchmark frames: N..N+B-1 alternate between the two last
// real frames, the first eight settle. The median of the samples taken, or 0
// when none was taken.
double runBenchmark(const FgTestOptions& options, FrameGenerator& generator,
                    std::uint64_t firstFrame, const std::vector<std::uint8_t>& previous,
                    const std::vector<std::uint8_t>& current);

// The verdict on one row of the quality table: the generated frame beats
// both the blend and the repeat. When the generated frame and the blend both
// score the cap, the truth was reached exactly by both and no score can beat
// the blend; that tie at perfection passes.
bool rowPasses(double generated, double blend, double repeat);

// The upper median (index count / 2 after sorting); 0 for no samples.
double upperMedian(std::vector<double> samples);

}  // namespace kestrelune::cli
