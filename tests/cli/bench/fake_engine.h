// A stand-in for the motion engine behind the bench's seam: it keeps the
// frame protocol's rules (frames in order, at most G per submit, stored
// times) and generates frames by a rule chosen by the test.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/bench/frame_generator.h"

namespace kestrelune::cli::fake {

// Makes generated frame from the two real frames around it and its time;
// `n` is the later real frame.
using GenerateRule = std::function<std::vector<std::uint8_t>(
    std::uint64_t n, double t, const std::vector<std::uint8_t>& earlier,
    const std::vector<std::uint8_t>& later)>;

struct FakeLog {
    std::vector<GeneratorOptions> streams;  // one per makeGenerator
    std::vector<bool> uploadsWithDepth;
    std::vector<std::vector<float>> submittedTimes;  // the times in effect per submit
    std::uint64_t consumed = 0;
    std::string gpu;
    bool performance = false;
    bool timed = false;  // report a GPU time of n + 1 ms after real frame n
};

class FakeGenerator : public FrameGenerator {
public:
    FakeGenerator(const GeneratorOptions& options, GenerateRule rule, FakeLog& log);
    void upload(std::uint64_t n, const std::vector<std::uint8_t>& rgba,
                const std::vector<float>* depth) override;
    void submit(std::uint64_t n, std::uint32_t count, const float* times) override;
    std::vector<std::uint8_t> readback(std::uint64_t n, std::uint32_t index) override;
    void markConsumed(std::uint64_t n) override;
    double lastGpuMs() const override { return gpuMs_; }
    std::size_t dispatchesPerFrame() const override { return 42; }
    std::vector<std::string> profileReport() override { return {"profile line"}; }

    double gpuMs_ = 0;

private:
    GeneratorOptions options_;
    GenerateRule rule_;
    FakeLog& log_;
    std::vector<float> times_;
    std::vector<std::uint8_t> earlier_, later_;
    std::uint64_t uploaded_ = 0, submitted_ = 0;
};

class FakeDevice : public GeneratorDevice {
public:
    FakeDevice(GenerateRule rule, FakeLog& log) : rule_(std::move(rule)), log_(log) {}
    GeneratorDeviceInfo info() const override { return {"Fake GPU", 1, 3, "core", true}; }
    std::unique_ptr<FrameGenerator> makeGenerator(const GeneratorOptions& options) override;

private:
    GenerateRule rule_;
    FakeLog& log_;
};

DeviceFactory fakeDevices(GenerateRule rule, FakeLog& log);

// Rules: the blend baseline itself (never strictly better), and a perfect
// engine that draws the scene at the frame's time (real frame n at time n).
GenerateRule blendRule();
GenerateRule sceneRule(const std::string& scene, std::uint32_t width, std::uint32_t height);

}  // namespace kestrelune::cli::fake
