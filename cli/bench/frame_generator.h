// What the test bench needs of a frame generation engine. The bench drives
// it through this seam so that its scoring, tables and verdicts can also be
// run against a stand-in without a GPU; engine_generator.cpp adapts the
// motion engine to it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrelune::cli {

struct GeneratorOptions {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float flow = 1.0f;
    std::uint32_t generated = 1;  // generated frames per real frame
    bool depth = false;
    bool reversedZ = false;
};

// One frame generation stream. Real frames go in strictly in order from 0;
// each one's generated frames are read back before it is marked consumed.
class FrameGenerator {
public:
    virtual ~FrameGenerator() = default;
    // Real frame n (RGBA8 at the stream's size) with its depth, or none.
    virtual void upload(std::uint64_t n, const std::vector<std::uint8_t>& rgba,
                        const std::vector<float>* depth) = 0;
    // Generates `count` frames between real frames n - 1 and n at the given
    // times (0..1), or at the times stored before when `times` is null.
    virtual void submit(std::uint64_t n, std::uint32_t count, const float* times) = 0;
    virtual std::vector<std::uint8_t> readback(std::uint64_t n, std::uint32_t index) = 0;
    // Real frame n's outputs have been read and may be overwritten.
    virtual void markConsumed(std::uint64_t n) = 0;
    // GPU time of the latest measured real frame in ms; 0 while none is known.
    virtual double lastGpuMs() const = 0;
    virtual std::size_t dispatchesPerFrame() const = 0;
    virtual std::vector<std::string> profileReport() = 0;
};

struct GeneratorDeviceInfo {
    std::string gpuName;
    std::uint32_t apiMajor = 0;
    std::uint32_t apiMinor = 0;
    std::string sync2;  // "core", "extension" or "translated"
    bool nullDescriptors = false;
};

// The engine opened on one GPU; it outlives every stream made from it.
class GeneratorDevice {
public:
    virtual ~GeneratorDevice() = default;
    virtual GeneratorDeviceInfo info() const = 0;
    virtual std::unique_ptr<FrameGenerator> makeGenerator(const GeneratorOptions& options) = 0;
};

// Opens a device on the GPU named by its UUID (empty: the engine's choice).
using DeviceFactory =
    std::function<std::unique_ptr<GeneratorDevice>(const std::string& gpu, bool performance)>;

// The motion engine; throws when it cannot be opened.
DeviceFactory engineDeviceFactory();

}  // namespace kestrelune::cli
