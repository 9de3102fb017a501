/*
 * Writes a scene as a clip file in which every multiplier-th frame is a real frame.
 * syntheticClipFrames fixes the frame count and rejects clips the format cannot hold. writeFrames
 * then writes the header, the timestamps and the rendered frames, in that order.
 * writeSyntheticClip turns each failure into exit code 1 with a message.
 */
#include "cli/bench/synthetic_clip.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <limits>
#include <vector>

#include "cli/bench/scenes.h"
#include "common/clip_file.h"

namespace kestrelune::cli {

std::optional<std::uint32_t> syntheticClipFrames(const FgTestOptions& options) {
    // At least 4 real frames; with multiplier 2 and 10 real frames the clip holds 21 frames, at
    // times 0, 0.5, ... 10.
    const std::uint64_t frames = std::max<std::uint64_t>(options.frames, 4);
    const auto multiplier = static_cast<std::uint64_t>(std::max(options.multiplier, 1));
    // Checked before multiplying, so multiplier x frames + 1 cannot exceed the largest 32-bit
    // value.
    if (frames > (std::numeric_limits<std::uint32_t>::max() - 1) / multiplier) return std::nullopt;
    const auto count = static_cast<std::uint32_t>(multiplier * frames + 1);
    if (!clipLayout({options.width, options.height, count, 0})) return std::nullopt;
    return count;
}

namespace {

constexpr std::uint64_t kFrameSpacingNs = 10'000'000;  // 100 frames per second

bool writeFrames(const FgTestOptions& options, std::uint32_t count) {
    std::ofstream out(options.saveClip, std::ios::binary | std::ios::trunc);
    std::vector<std::uint64_t> stamps(count);
    for (std::uint32_t i = 0; i < count; ++i)
        stamps[i] = i * kFrameSpacingNs;
    writeClipHeader(out, {options.width, options.height, count, 0});
    writeClipTimestamps(out, stamps);
    const SyntheticScene scene{options.scene, options.width, options.height};
    // Rendering stops at the first stream failure; closing before the final check also catches a
    // failed flush.
    for (std::uint32_t i = 0; i < count && out; ++i)
        writeClipFrame(out, renderScene(scene, static_cast<double>(i) / options.multiplier));
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

int writeSyntheticClip(const FgTestOptions& options) {
    const auto count = syntheticClipFrames(options);
    if (!count) {
        std::fprintf(stderr, "fgtest: a clip of %ux%u with that many frames is too large\n",
                     options.width, options.height);
        return 1;
    }
    bool written = false;
    try {
        written = writeFrames(options, *count);
    } catch (const std::exception& e) {  // a frame too large for memory
        std::fprintf(stderr, "fgtest: %s\n", e.what());
        return 1;
    }
    if (!written) {
        std::fprintf(stderr, "fgtest: could not write %s\n", options.saveClip.c_str());
        return 1;
    }
    std::printf("wrote %s: scene %s, %u frames (%u per real frame)\n", options.saveClip.c_str(),
                options.scene.c_str(), *count, static_cast<unsigned>(options.multiplier));
    return 0;
}

}  // namespace kestrelune::cli
