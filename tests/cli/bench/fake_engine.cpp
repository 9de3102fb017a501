/*
 * A fake engine that keeps the frame protocol and makes frames by the test's rule. The factory
 * from fakeDevices hands out FakeDevice objects; each makeGenerator call logs the stream's options
 * and starts a FakeGenerator. Frame n must be uploaded, then submitted, then read back, in that
 * order and one frame at a time. The generator keeps the last two uploaded frames, which the rule
 * uses for its input. Every generator from one factory writes to the same FakeLog, which the tests
 * read after the command returns.
 */
#include "tests/cli/bench/fake_engine.h"

#include <algorithm>

#include "cli/bench/metrics.h"
#include "cli/bench/scenes.h"

namespace kestrelune::cli::fake {

FakeGenerator::FakeGenerator(const GeneratorOptions& options, GenerateRule rule, FakeLog& log)
    : options_(options), rule_(std::move(rule)), log_(log) {
    // Sizes below 64 on either side are refused, which is why the tests use clips of at least 64
    // by 64.
    if (options.width < 64 || options.height < 64) throw std::runtime_error("frame too small");
    // Default times are evenly spaced at (k + 1) / (G + 1): one generated frame gets 0.5, three
    // get 0.25, 0.5 and 0.75.
    for (std::uint32_t k = 0; k < options.generated; ++k)
        times_.push_back(static_cast<float>(k + 1) / static_cast<float>(options.generated + 1));
}

void FakeGenerator::upload(std::uint64_t n, const std::vector<std::uint8_t>& rgba,
                           const std::vector<float>* depth) {
    if (n != uploaded_) throw std::runtime_error("frames must be submitted in order");
    if (rgba.size() != std::size_t{options_.width} * options_.height * 4)
        throw std::runtime_error("testUpload expects tightly packed RGBA8 at the context size");
    if (depth && depth->size() != std::size_t{options_.width} * options_.height)
        throw std::runtime_error("testUpload: depth size mismatch");
    log_.uploadsWithDepth.push_back(depth != nullptr);
    // Slides the window of real frames; after the first upload earlier_ is still empty.
    earlier_ = std::move(later_);
    later_ = rgba;
    ++uploaded_;
}

void FakeGenerator::submit(std::uint64_t n, std::uint32_t count, const float* times) {
    // Frame n may be submitted only once, and only right after it was uploaded.
    if (n != submitted_ || n + 1 != uploaded_)
        throw std::runtime_error("frames must be submitted in order");
    if (count > options_.generated)
        throw std::runtime_error("more generated frames requested than the context has");
    // Null times keep the times already stored, so a submit without times reuses the last times
    // given; given times are clamped to 0 to 1.
    for (std::uint32_t k = 0; times && k < count; ++k)
        times_[k] = std::clamp(times[k], 0.0f, 1.0f);
    log_.submittedTimes.emplace_back(times_.begin(), times_.begin() + count);
    if (log_.timed) gpuMs_ = static_cast<double>(n + 1);
    ++submitted_;
}

std::vector<std::uint8_t> FakeGenerator::readback(std::uint64_t n, std::uint32_t index) {
    // Only the last submitted frame can be read back, and any index below G is accepted.
    if (n + 1 != submitted_ || index >= options_.generated)
        throw std::runtime_error("readback of a frame not submitted");
    // The first real frame has no earlier one, so the rule gets it as both of its inputs.
    const std::vector<std::uint8_t>& earlier = earlier_.empty() ? later_ : earlier_;
    return rule_(n, static_cast<double>(times_[index]), earlier, later_);
}

void FakeGenerator::markConsumed(std::uint64_t n) {
    // Frames must be consumed in order from 0; makeGenerator resets the count for each new stream.
    if (n != log_.consumed) throw std::runtime_error("signal consumed");
    ++log_.consumed;
}

std::unique_ptr<FrameGenerator> FakeDevice::makeGenerator(const GeneratorOptions& options) {
    log_.streams.push_back(options);
    log_.consumed = 0;
    return std::make_unique<FakeGenerator>(options, rule_, log_);
}

DeviceFactory fakeDevices(GenerateRule rule, FakeLog& log) {
    return [rule, &log](const std::string& gpu, bool performance) {
        log.gpu = gpu;
        log.performance = performance;
        return std::make_unique<FakeDevice>(rule, log);
    };
}

GenerateRule blendRule() {
    // Returns the plain blend at t, the same baseline the bench scores against, so it is never
    // strictly better.
    return [](std::uint64_t, double t, const std::vector<std::uint8_t>& earlier,
              const std::vector<std::uint8_t>& later) { return blendFrames(earlier, later, t); };
}

GenerateRule sceneRule(const std::string& scene, std::uint32_t width, std::uint32_t height) {
    return [=](std::uint64_t n, double t, const std::vector<std::uint8_t>&,
               const std::vector<std::uint8_t>&) {
        // Real frame n is drawn at scene time n, so a frame between n - 1 and n at time t is drawn
        // at n - 1 + t; for example n = 1 and t = 0.5 give 0.5.
        return renderScene(SyntheticScene{scene, width, height}, static_cast<double>(n) - 1 + t);
    };
}

}  // namespace kestrelune::cli::fake
