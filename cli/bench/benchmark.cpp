/*
 * Times frame generation on the GPU. runBenchmark sends each frame through upload, submit,
 * readback and markConsumed, alternating between two images. It returns the upper median of the
 * GPU times reported after the settle frames.
 */
#include <algorithm>

#include "cli/bench/scene_run.h"

namespace kestrelune::cli {

namespace {
// The first frames of a benchmark still pay for warm-up; their times would
// drag the median.
constexpr std::uint64_t kSettleFrames = 8;
}  // namespace

double upperMedian(std::vector<double> samples) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    // An even count picks the upper of the two middle values: 4 sorted samples give index 2.
    return samples[samples.size() / 2];
}

double runBenchmark(const FgTestOptions& options, FrameGenerator& generator,
                    std::uint64_t firstFrame, const std::vector<std::uint8_t>& previous,
                    const std::vector<std::uint8_t>& current) {
    // multiplier - 1 frames are generated per real frame: multiplier 3 gives 2, and the readback
    // takes index 1, the last.
    const auto generated = static_cast<std::uint32_t>(options.multiplier - 1);
    std::vector<double> samples;
    for (std::uint64_t i = firstFrame; i < firstFrame + options.bench; ++i) {
        // Alternating the two images gives every step a change between consecutive frames.
        generator.upload(i, (i - firstFrame) % 2 == 0 ? previous : current, nullptr);
        generator.submit(i, generated, nullptr);
        generator.readback(i, generated - 1);
        generator.markConsumed(i);
        // Only frames after the first 8 with a positive time are kept. A bench of 8 or fewer
        // frames returns 0.
        if (i >= firstFrame + kSettleFrames && generator.lastGpuMs() > 0)
            samples.push_back(generator.lastGpuMs());
    }
    return upperMedian(std::move(samples));
}

}  // namespace kestrelune::cli
