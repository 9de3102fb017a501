/*
 * Runs the synthetic-scene test. It feeds scene frames rendered in order to a generator, then
 * scores the generated in-between frames against the scene rendered at their exact times, next to
 * a time-weighted blend and a repeat of the previous frame. runScene prints a full report or, when
 * quiet is set, one summary row. runAllScenes runs it quietly once per scene and keeps the worst
 * exit code. The codes are 0 for pass, 2 when a row does not beat blend and repeat, and 1 when an
 * exception escapes.
 */
#include "cli/bench/scene_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "cli/bench/metrics.h"
#include "cli/bench/scenes.h"
#include "common/png_writer.h"

namespace kestrelune::cli {

namespace {

const char* const kEngineName = "Quorvane Motion";

double msSince(std::chrono::steady_clock::time_point start,
               std::chrono::steady_clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// Running sum, minimum and count of one score column.
struct Score {
    double sum = 0;
    // Starts high so the first add replaces it. It stays 1e9 when nothing was added.
    double min = 1e9;
    std::uint32_t count = 0;
    void add(double v) {
        sum += v;
        min = std::min(min, v);
        ++count;
    }
};

// Images of a run under --out; remembers whether every one was written.
struct ImageWriter {
    // A reference, so the writer must not outlive the options it was made from.
    const FgTestOptions& options;
    bool allWritten = true;
    // A failed write only clears allWritten, and the run goes on.
    void write(const std::string& name, const Frame& pixels) {
        if (!writePng((options.outDir / name).string(), options.width, options.height, pixels))
            allWritten = false;
    }
};

int runScene(const FgTestOptions& o, const DeviceFactory& devices) {
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    // t0..t1 times device creation and t2..t3 times generator creation.
    std::unique_ptr<GeneratorDevice> device = devices(o.gpu, o.performance);
    const auto t1 = Clock::now();
    const auto t2 = Clock::now();
    const auto generated = static_cast<std::uint32_t>(o.multiplier - 1);
    std::unique_ptr<FrameGenerator> generator =
        device->makeGenerator({o.width, o.height, o.flow, generated, o.depth, false});
    const auto t3 = Clock::now();

    if (!o.quiet) {
        const GeneratorDeviceInfo info = device->info();
        std::printf("GPU %s, %s engine, %s mode, %ux%u, %ux, flow %.2f\n", info.gpuName.c_str(),
                    kEngineName, o.performance ? "performance" : "quality", o.width, o.height,
                    static_cast<unsigned>(o.multiplier), static_cast<double>(o.flow));
        std::printf("device + pipelines %.0f ms, context %.0f ms, %zu dispatches per real frame\n",
                    msSince(t0, t1), msSince(t2, t3), generator->dispatchesPerFrame());
        std::printf("Vulkan %u.%u, synchronization2 %s, null descriptors %s\n", info.apiMajor,
                    info.apiMinor, info.sync2.c_str(),
                    info.nullDescriptors ? "yes" : "no (zero image)");
    }

    // At least 4 frames, so lastPair = frames - 2 is at least 2 and `previous` holds a rendered
    // frame when the last pair is scored.
    const std::uint64_t frames = std::max<std::uint64_t>(o.frames, 4);
    // Returns before any scoring; only the device header has been printed.
    if (o.varied) return runVariedTest(o, *generator);

    const SyntheticScene scene{o.scene, o.width, o.height};
    const double m = o.multiplier;
    Frame previous, current;
    std::vector<Frame> outputs(generated);
    Score allScores, allEdges, gpu;
    const auto loopStart = Clock::now();
    for (std::uint64_t n = 0; n < frames; ++n) {
        // On the first pass `previous` is empty.
        previous = std::move(current);
        current = renderScene(scene, static_cast<double>(n));
        const std::vector<float> depth = sceneDepth(scene, static_cast<double>(n));
        generator->upload(n, current, o.depth ? &depth : nullptr);
        generator->submit(n, generated, nullptr);
        // Every output is read before markConsumed, and `outputs` is reused, so after the loop it
        // holds the last pair's frames.
        for (std::uint32_t k = 0; k < generated; ++k)
            outputs[k] = generator->readback(n, k);
        generator->markConsumed(n);
        if (o.allFrames && n >= 2) {
            for (std::uint32_t k = 1; k <= generated; ++k) {
                // The outputs of real frame n lie between n - 1 and n. At m = 3, n = 4 and k = 1
                // the scene time is 3.33.
                const double s = static_cast<double>(n - 1) + k / m;
                const Frame truth = renderScene(scene, s);
                const EdgeMask mask = objectEdgeMask(scene, s);
                const double p = psnr(outputs[k - 1], truth);
                const double e = psnrMasked(outputs[k - 1], truth, &mask);
                allScores.add(p);
                allEdges.add(e);
                if (o.debug)
                    std::printf("  frame %llu t=%.2f: %.2f dB, edges %.2f dB\n",
                                static_cast<unsigned long long>(n), k / m, p, e);
            }
        }
        // Skips the first six frames and any frame whose GPU time is not yet known.
        if (n > 5 && generator->lastGpuMs() > 0) gpu.add(generator->lastGpuMs());
    }
    const auto loopEnd = Clock::now();

    double gpuMs = gpu.count > 0 ? gpu.sum / gpu.count : 0;
    bool gpuKnown = gpu.count > 0;
    if (o.bench > 0) {
        // The benchmark median replaces the loop average only when it is positive.
        const double median = runBenchmark(o, *generator, frames, previous, current);
        if (median > 0) {
            gpuMs = median;
            gpuKnown = true;
        }
    }
    if (!o.quiet) {
        std::printf("%llu frames in %.0f ms (includes scene rendering and readback on the CPU)\n",
                    static_cast<unsigned long long>(frames), msSince(loopStart, loopEnd));
        if (gpuKnown)
            std::printf("GPU time for frame generation: %.2f ms per real frame (%u generated)\n",
                        gpuMs, generated);
    }
    if (o.debug)
        for (const std::string& line : generator->profileReport())
            std::printf("  %s\n", line.c_str());

    if (!o.quiet) {
        std::printf("\nquality vs. true in-between frame (PSNR, higher is better):\n");
        std::printf(
            "  frame   generated   50/50 blend   repeat prev   (generated vs reversed time)\n");
    }
    ImageWriter images{o};
    if (!o.outDir.empty()) std::filesystem::create_directories(o.outDir);
    Score gen, blend, edges;
    bool pass = true;
    // The last outputs lie between frames - 2 and frames - 1. With 12 frames at 2x the truth is
    // rendered at 10.5.
    const double lastPair = static_cast<double>(frames - 2);
    for (std::uint32_t k = 1; k <= generated; ++k) {
        const double t = k / m;
        const Frame truth = renderScene(scene, lastPair + t);
        const EdgeMask mask = objectEdgeMask(scene, lastPair + t);
        const Frame blended = blendFrames(previous, current, t);
        const double g = psnr(outputs[k - 1], truth);
        const double e = psnrMasked(outputs[k - 1], truth, &mask);
        const double b = psnr(blended, truth);
        const double r = psnr(previous, truth);
        if (!o.quiet) {
            // Scores against the scene at the mirrored time, which shows whether the output runs
            // in the reverse time direction.
            const double reversed = psnr(outputs[k - 1], renderScene(scene, lastPair + 1 - t));
            std::printf("  t=%.2f  %7.2f dB   %7.2f dB    %7.2f dB    (%.2f dB)\n", t, g, b, r,
                        reversed);
        }
        gen.add(g);
        blend.add(b);
        edges.add(e);
        // Every row must pass.
        pass = pass && rowPasses(g, b, r);
        if (!o.outDir.empty()) {
            const std::string index = std::to_string(k - 1);
            images.write("generated-" + index + ".png", outputs[k - 1]);
            images.write("truth-" + index + ".png", truth);
            images.write("blend-" + index + ".png", blended);
        }
    }
    if (!o.outDir.empty()) {
        images.write("previous.png", previous);
        images.write("current.png", current);
        if (images.allWritten) std::printf("images written to %s\n", o.outDir.c_str());
    }

    // Averages over the last pair by default; --all-frames replaces them with the scores of every
    // scored pair.
    double genAvg = gen.sum / generated, genMin = gen.min;
    const double blendAvg = blend.sum / generated;
    double edgeAvg = edges.sum / generated, edgeMin = edges.min;
    if (o.allFrames && allScores.count > 0) {
        genAvg = allScores.sum / allScores.count;
        genMin = allScores.min;
        edgeAvg = allEdges.sum / allEdges.count;
        edgeMin = allEdges.min;
        if (!o.quiet)
            std::printf("all frames: avg %.2f dB, min %.2f dB over %u generated frames\n", genAvg,
                        genMin, allScores.count);
    }

    if (!o.quiet) {
        // edgeMin is 0 when some mask counted no pixel, since psnrMasked then returns 0, and the
        // edge line is left out.
        if (edgeMin > 0)
            std::printf("around object edges: avg %.2f dB, min %.2f dB\n", edgeAvg, edgeMin);
        std::printf("\n%s\n",
                    pass ? "PASS: generated frames beat blending and repeating"
                         : "FAIL: generated frames are not better than blending/repeating");
        // The full report ends here, and quiet runs go on to the one-row summary.
        return pass ? 0 : 2;
    }
    char edgeText[64];
    if (edgeMin > 0)
        std::snprintf(edgeText, sizeof edgeText, "edges %5.2f dB (min %5.2f)", edgeAvg, edgeMin);
    else
        std::snprintf(edgeText, sizeof edgeText, "edges     -              ");
    std::printf("  %-7s %7.2f dB (min %5.2f)   blend %6.2f dB   %5.2f ms   %s   %s\n",
                o.scene.c_str(), genAvg, genMin, blendAvg, gpuMs, edgeText,
                pass ? "" : "NOT BETTER THAN BLEND");
    return pass ? 0 : 2;
}

}  // namespace

bool rowPasses(double generated, double blend, double repeat) {
    // Frames identical to the truth pass even though they tie with an exact blend, as in a scene
    // where nothing moves.
    if (generated >= kPsnrCap && blend >= kPsnrCap) return true;
    // Otherwise the generated frame must strictly beat both baselines.
    return generated > blend && generated > repeat;
}

int runFgTest(const FgTestOptions& options, const DeviceFactory& devices) {
    try {
        // Any exception from the device, the generator or the scoring becomes exit code 1.
        return runScene(options, devices);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "frame generation failed: %s\n", e.what());
        return 1;
    }
}

int runAllScenes(const FgTestOptions& options, const DeviceFactory& devices) {
    std::printf(
        "%s engine, %ux%u, %ux, flow %.2f%s: generated frame vs the true frame (PSNR, "
        "higher is better)\n",
        kEngineName, options.width, options.height, static_cast<unsigned>(options.multiplier),
        static_cast<double>(options.flow), options.performance ? ", performance" : "");
    int worst = 0;
    for (const std::string& name : sceneNames()) {
        // A copy per scene, so the caller's options stay unchanged.
        FgTestOptions one = options;
        one.scene = name;
        one.quiet = true;
        // The rows must appear in order even when a scene's error goes to stderr.
        std::fflush(stdout);
        // The maximum makes an error (1) outrank a pass (0), and a failure (2) outrank both.
        worst = std::max(worst, runFgTest(one, devices));
    }
    return worst;
}

}  // namespace kestrelune::cli
