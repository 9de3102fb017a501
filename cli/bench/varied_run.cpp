/*
 * For each real frame n, uploads the scene frame, requests a varying number of in-between frames
 * at pseudo-random sorted times, reads each one back and marks frame n consumed. From n = 2 on,
 * each generated frame is scored against the true frame at n - 1 + t and compared with the
 * time-weighted blend. The test passes only when every scored frame beats the blend.
 */
#include <algorithm>
#include <cstdio>

#include "cli/bench/metrics.h"
#include "cli/bench/scene_run.h"
#include "cli/bench/scenes.h"

namespace kestrelune::cli {

namespace {

// A fixed pseudo-random sequence, so every run asks for the same times.
float nextTime(std::uint32_t& state) {
    // A linear congruential step; the state wraps modulo 2^32.
    state = state * 1664525u + 1013904223u;
    // Sixteen bits of the state give [0, 1), scaled to [0.05, 0.95).
    return static_cast<float>((state >> 8) & 0xFFFF) * (1.0f / 65536.0f) * 0.9f + 0.05f;
}

}  // namespace

int runVariedTest(const FgTestOptions& options, FrameGenerator& generator) {
    const SyntheticScene scene{options.scene, options.width, options.height};
    const std::uint64_t frames = std::max<std::uint64_t>(options.frames, 4);
    const auto multiplier = static_cast<std::uint64_t>(options.multiplier);
    std::uint32_t state = 12345;
    std::uint32_t total = 0, better = 0;
    double sumGenerated = 0, sumBlend = 0, minGenerated = 1e9;
    Frame previous, current;
    for (std::uint64_t n = 0; n < frames; ++n) {
        previous = std::move(current);
        current = renderScene(scene, static_cast<double>(n));
        const std::vector<float> depth = sceneDepth(scene, static_cast<double>(n));
        generator.upload(n, current, options.depth ? &depth : nullptr);
        // With multiplier 4 the counts run 3, 2, 1, 0, ..., so some frames request none.
        const auto count = static_cast<std::uint32_t>((7 * n + 3) % multiplier);
        std::vector<float> times(count);
        for (float& t : times)
            t = nextTime(state);
        std::sort(times.begin(), times.end());
        generator.submit(n, count, times.data());
        for (std::uint32_t i = 0; i < count; ++i) {
            const Frame generated = generator.readback(n, i);
            // Frames are still read back for n < 2, but scoring starts at n = 2.
            if (n < 2) continue;
            const auto t = static_cast<double>(times[i]);
            // Frame i submitted at n lies between real frames n - 1 and n, at time t.
            const Frame truth = renderScene(scene, static_cast<double>(n - 1) + t);
            const double p = psnr(generated, truth);
            const double q = psnr(blendFrames(previous, current, t), truth);
            ++total;
            // Only a strictly higher score counts; a tie with the blend fails the run.
            if (q < p) ++better;
            sumGenerated += p;
            sumBlend += q;
            minGenerated = std::min(minGenerated, p);
        }
        generator.markConsumed(n);
    }
    const double avgGenerated = total > 0 ? sumGenerated / total : 0;
    const double avgBlend = total > 0 ? sumBlend / total : 0;
    std::printf(
        "varied: %u generated frames at arbitrary times: avg %.2f dB (min %.2f), blend avg %.2f "
        "dB; better than blend in %u of %u\n",
        total, avgGenerated, minGenerated, avgBlend, better, total);
    // A run with no scored frame fails.
    const bool pass = total > 0 && better == total;
    std::printf("\n%s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 2;
}

}  // namespace kestrelune::cli
