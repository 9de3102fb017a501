/*
 * Scores a frame generation engine on recorded clips. For each clip it keeps every multiplier-th
 * frame, uploads those to a generator, and asks for the frames in between at their recorded or
 * evenly spaced times. It then compares each readback with the recorded frame it stands in for.
 * scoreClips opens one device for the whole run and calls scoreOneClip per clip, which adds that
 * clip's averages into a shared ClipTotals. The run passes only if every clip's average PSNR beats
 * the time-weighted blend, and any exception ends the whole run with exit code 1.
 */
#include "cli/bench/clip_scoring.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "cli/bench/metrics.h"
#include "common/clip_file.h"
#include "common/png_writer.h"

namespace kestrelune::cli {

namespace {

// A frame counts as moving when more than 1/200 of its pixels move: most of
// a game frame is static and would flatter every method.
constexpr std::size_t kMovingShare = 200;
// A difference above this in any of R, G or B, on the 0..255 scale, marks a pixel as moving in
// movingMask; the header comment of movingMask states the same value.
constexpr int kMovingThreshold = 12;

// Sums of per-clip averages over the run, divided by the clip count only for the average row. pass
// stays true only while every clip so far beat its blend.
struct ClipTotals {
    std::uint32_t clips = 0;
    double all = 0, moving = 0, blend = 0, repeat = 0;
    bool pass = true;
};

// Throws std::runtime_error on an unreadable clip, truncated depth or a clip too short to score;
// scoreClips turns that into exit code 1 for the whole run.
void scoreOneClip(const FgTestOptions& o, GeneratorDevice& device,
                  const std::filesystem::path& path, ClipTotals& totals) {
    std::string error;
    ClipReader clip;
    if (!clip.open(path, error)) throw std::runtime_error(error);
    const ClipHeader& header = clip.header();
    const std::vector<std::uint64_t>& ts = clip.timestamps();
    // --no-depth overrides a clip's depth planes. The generator is then made without depth and
    // readDepth is never called.
    const bool useDepth = clip.hasDepth() && !o.noDepth;
    if (useDepth && !clip.depthComplete()) throw std::runtime_error("clip depth is truncated");

    // The option parser limits the multiplier to 2..8, so m is at least 2.
    const auto m = static_cast<std::uint32_t>(o.multiplier);
    // Without a frame after the first kept one nothing is regenerated, and a
    // verdict over no frames would blame the engine for a short recording.
    if (header.frameCount <= m)
        throw std::runtime_error(path.string() + " has no frame to score: it holds " +
                                 std::to_string(header.frameCount) + " frames, at " +
                                 std::to_string(m) + "x at least " + std::to_string(m + 1) +
                                 " are needed");
    // Frames regenerated per kept pair: at 3x the kept frames are 0, 3, 6, … and frames 1 and 2
    // are generated between 0 and 3.
    const std::uint32_t generated = m - 1;
    std::unique_ptr<FrameGenerator> generator = device.makeGenerator(
        {header.width, header.height, o.flow, generated, useDepth, clip.reversedDepth()});

    // Turns a failing read into an exception that carries the reader's message.
    auto read = [&](std::uint32_t k, std::vector<std::uint8_t>& frame) {
        if (!clip.readFrame(k, frame, error)) throw std::runtime_error(error);
    };
    // RGBA8, four bytes per pixel. At 1280x720 that is 921600 pixels, so a frame needs more than
    // 4608 moving pixels to count as moving.
    const std::size_t pixels = static_cast<std::size_t>(clip.layout().frameBytes / 4);
    std::uint32_t scored = 0, movingFrames = 0, worstFrame = 0;
    // The minimums start at 1e9 so that the first score always replaces them.
    double sumAll = 0, minAll = 1e9, sumBlend = 0, sumRepeat = 0, sumMoving = 0, worstMoving = 1e9;
    std::vector<std::uint8_t> previous, current, truth;
    std::vector<float> depth;
    // n counts kept frames and is the generator's stream index, while k indexes the clip, so n = k
    // / m.
    std::uint64_t n = 0;
    // Frames after the last kept one are never scored. With 11 frames at 3x, frames 0, 3, 6 and 9
    // are kept, 1, 2, 4, 5, 7 and 8 are scored, and frame 10 is left out.
    for (std::uint64_t k = 0; k < header.frameCount; k += m, ++n) {
        const auto kept = static_cast<std::uint32_t>(k);
        read(kept, current);
        if (useDepth) {
            if (!clip.readDepth(kept, depth, error)) throw std::runtime_error(error);
            generator->upload(n, current, &depth);
        } else {
            generator->upload(n, current, nullptr);
        }
        // The first kept frame has no earlier partner. It is submitted without times and nothing
        // is read back or scored for it.
        if (n == 0) {
            generator->submit(n, generated, nullptr);
        } else {
            // p is the previous kept frame, whose pixels sit in `previous` after the swap at the
            // end of the last pass.
            const std::uint32_t p = kept - m;
            // times[i - 1] is the position of clip frame p + i between p and kept, so readback
            // index i - 1 pairs with it.
            const std::vector<float> times = clipPairTimes(ts, p, kept, o.multiplier, o.even);
            generator->submit(n, generated, times.data());
            for (std::uint32_t i = 1; i <= generated; ++i) {
                const std::uint32_t frame = p + i;
                const auto t = static_cast<double>(times[i - 1]);
                const std::vector<std::uint8_t> output = generator->readback(n, i - 1);
                read(frame, truth);
                const double all = psnr(output, truth);
                std::size_t movingPixels = 0;
                // Compares against the earlier kept frame both the truth and the later kept frame,
                // so motion seen in either one counts.
                const std::vector<std::uint8_t> mask =
                    movingMask(previous, current, truth, movingPixels);
                // The blend uses the same t the engine was given, so both are judged at the same
                // moment.
                const double blend = psnr(blendFrames(previous, current, t), truth);
                // Repeat baseline: showing the earlier kept frame again.
                const double repeat = psnr(previous, truth);
                ++scored;
                sumAll += all;
                minAll = std::min(minAll, all);
                sumBlend += blend;
                sumRepeat += repeat;
                if (o.debug) {
                    // Debug only: the kept frame closer in time, previous below t = 0.5 and
                    // current from it on.
                    const double nearest = psnr(t < 0.5 ? previous : current, truth);
                    std::printf("    frame %u t=%.2f: generated %.2f, blend %.2f, nearest %.2f\n",
                                frame, t, all, blend, nearest);
                }
                // Integer division; the count must be strictly above the share.
                if (movingPixels > pixels / kMovingShare) {
                    const double moving = psnrMasked(output, truth, &mask);
                    ++movingFrames;
                    sumMoving += moving;
                    // Strictly lower, so on ties the earlier frame stays the worst. The PNGs are
                    // rewritten at each new worst, so the files left over show the final one.
                    if (moving < worstMoving) {
                        worstMoving = moving;
                        worstFrame = frame;
                        if (!o.outDir.empty()) {
                            std::filesystem::create_directories(o.outDir);
                            writePng(worstImagePath(o.outDir, path, "-worst-generated.png"),
                                     header.width, header.height, output);
                            writePng(worstImagePath(o.outDir, path, "-worst-truth.png"),
                                     header.width, header.height, truth);
                        }
                    }
                }
            }
        }
        // Comes only after every readback of n, as the generator contract requires.
        generator->markConsumed(n);
        // The frame just read becomes `previous` for the next pair. The old buffer is reused by
        // the next read.
        previous.swap(current);
    }

    // Guards the division, so that a clip with no scored frame would print 0 rather than NaN.
    const double divisor = scored > 0 ? scored : 1;
    const double avgAll = sumAll / divisor, avgBlend = sumBlend / divisor,
                 avgRepeat = sumRepeat / divisor;
    const double avgMoving = movingFrames > 0 ? sumMoving / movingFrames : 0;
    char allText[32];
    // Packs the average and the minimum into one 10-wide column, for example "31.42 (27.9)".
    std::snprintf(allText, sizeof allText, "%.2f (%.1f)", avgAll, minAll);
    // Three cases: depth used, depth present but turned off by --no-depth, or no depth in the
    // clip.
    const char* depthNote = useDepth          ? "  (with depth)"
                            : clip.hasDepth() ? "  (depth ignored)"
                                              : "";
    // The name is cut to 34 characters so that the columns stay aligned.
    std::printf("  %-34s %8u %10s %8.2f %8.2f %8.2f %9.1f%s\n",
                path.filename().string().substr(0, 34).c_str(), scored, allText, avgMoving,
                avgBlend, avgRepeat, recordedRate(ts), depthNote);
    if (movingFrames > 0)
        std::printf("  %-34s worst moving frame %u: %.2f dB\n", "", worstFrame, worstMoving);

    // Releases the stream before the next clip makes its own on the same device, which must
    // outlive it.
    generator.reset();
    ++totals.clips;
    totals.all += avgAll;
    totals.moving += avgMoving;
    totals.blend += avgBlend;
    totals.repeat += avgRepeat;
    // Compares averages, not single frames, and needs a strict win.
    totals.pass = totals.pass && avgAll > avgBlend;
}

}  // namespace

const char* ordinalSuffix(std::int32_t multiplier) {
    if (multiplier == 2) return "nd";
    if (multiplier == 3) return "rd";
    return "th";
}

// Example at m = 3, p = 0, k = 3 with timestamps 0, 10, 40 and 60: the result is 10/60 ≈ 0.17 and
// 40/60 ≈ 0.67. at() throws std::out_of_range for indices past the timestamps.
std::vector<float> clipPairTimes(const std::vector<std::uint64_t>& timestamps, std::uint32_t p,
                                 std::uint32_t k, std::int32_t multiplier, bool even) {
    std::vector<float> times;
    const double start = static_cast<double>(timestamps.at(p));
    const double end = static_cast<double>(timestamps.at(k));
    for (std::int32_t i = 1; i < multiplier; ++i) {
        // Falling back to i / m when end <= start avoids dividing by zero or by a negative span.
        if (even || !(end > start)) {
            times.push_back(static_cast<float>(i) / static_cast<float>(multiplier));
        } else {
            const double at = static_cast<double>(timestamps.at(p + static_cast<std::uint32_t>(i)));
            times.push_back(
                static_cast<float>(std::clamp((at - start) / (end - start), 0.01, 0.99)));
        }
    }
    return times;
}

std::vector<std::uint8_t> movingMask(const std::vector<std::uint8_t>& earlier,
                                     const std::vector<std::uint8_t>& later,
                                     const std::vector<std::uint8_t>& truth, std::size_t& moving) {
    // The pixel count comes from `earlier`. An empty `earlier` gives an empty mask with moving =
    // 0, and extra bytes in the other frames are ignored.
    const std::size_t pixels = earlier.size() / 4;
    if (later.size() < pixels * 4 || truth.size() < pixels * 4)
        throw std::invalid_argument("moving mask of frames of different sizes");
    std::vector<std::uint8_t> mask(pixels, 0);
    moving = 0;
    for (std::size_t px = 0; px < pixels; ++px) {
        // Only RGB are checked and alpha is skipped. The break makes sure each pixel is counted
        // once.
        for (std::size_t c = 0; c < 3; ++c) {
            const std::size_t i = px * 4 + c;
            // The bytes promote to int, so the difference can be negative before std::abs.
            if (std::abs(truth[i] - earlier[i]) > kMovingThreshold ||
                std::abs(later[i] - earlier[i]) > kMovingThreshold) {
                mask[px] = 1;
                ++moving;
                break;
            }
        }
    }
    return mask;
}

double recordedRate(const std::vector<std::uint64_t>& timestamps) {
    // Equal or falling timestamps give 0 rather than an infinite or negative rate.
    if (timestamps.size() < 2 || timestamps.back() <= timestamps.front()) return 0;
    // Treats the timestamps as nanoseconds: 61 timestamps spanning 1e9 give 60 fps.
    return static_cast<double>(timestamps.size() - 1) * 1e9 /
           static_cast<double>(timestamps.back() - timestamps.front());
}

std::filesystem::path worstImagePath(const std::filesystem::path& dir,
                                     const std::filesystem::path& clip, const std::string& suffix) {
    // stem() drops only the last extension, so "run.a.clip" gives "run.a" + suffix.
    return dir / (clip.filename().stem().string() + suffix);
}

int scoreClips(const FgTestOptions& options, const DeviceFactory& devices) {
    const std::int32_t m = options.multiplier;
    try {
        // One device serves every clip in turn.
        std::unique_ptr<GeneratorDevice> device = devices(options.gpu, options.performance);
        std::printf(
            "Quorvane Motion on recorded clips, %ux (keep every %u%s frame, regenerate the rest at "
            "%s times), flow %.2f%s\n",
            static_cast<unsigned>(m), static_cast<unsigned>(m), ordinalSuffix(m),
            options.even ? "evenly spaced" : "their recorded", static_cast<double>(options.flow),
            options.performance ? ", performance mode" : "");
        std::printf("  %-34s %8s %10s %8s %8s %8s %9s\n", "clip", "frames", "all (min)", "moving",
                    "blend", "repeat", "fps(rec)");
        ClipTotals totals;
        for (const std::filesystem::path& clip : options.clips) {
            // Flushes so that rows already printed come before any error text sent to stderr.
            std::fflush(stdout);
            scoreOneClip(options, *device, clip, totals);
        }
        // The average row appears only for more than one clip. Any failure throws before this
        // point, so totals.clips is the number of clips given.
        if (options.clips.size() > 1) {
            const double c = totals.clips;
            std::printf("  %-34s %8s %10.2f %8.2f %8.2f %8.2f\n", "average", "", totals.all / c,
                        totals.moving / c, totals.blend / c, totals.repeat / c);
        }
        std::printf("\n%s\n", totals.pass ? "PASS: generated frames beat blending on every clip"
                                          : "FAIL: not better than blending on every clip");
        // 0 for pass and 2 for fail, with 1 left for errors below.
        return totals.pass ? 0 : 2;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "fgtest: %s\n", e.what());
        return 1;
    }
}

}  // namespace kestrelune::cli
