// The motion engine behind the bench's seam.
#include <memory>

#include "cli/bench/frame_generator.h"
#include "engine/environment_writes.h"
#include "engine/frame_protocol.h"
#include "engine/motion.h"
#include "engine/vk_struct.h"
#include "engine/vulkan_error.h"

namespace kestrelune::cli {

namespace {

namespace motion = quorvane::motion;

class EngineGenerator : public FrameGenerator {
public:
    EngineGenerator(motion::Device& device, const motion::ContextOptions& options)
        : context_(device, options) {}

    void upload(std::uint64_t n, const std::vector<std::uint8_t>& rgba,
                const std::vector<float>* depth) override {
        if (n > 0) waitForProgress(motion::frameDoneValue(n - 1, generated()));
        if (depth)
            context_.testUpload(n, rgba, depth);
        else
            context_.upload(n, rgba);
    }
    void submit(std::uint64_t n, std::uint32_t count, const float* times) override {
        if (times)
            context_.submit(n, count, times);
        else
            context_.submit(n, count);
    }
    std::vector<std::uint8_t> readback(std::uint64_t n, std::uint32_t index) override {
        waitForProgress(motion::generatedReadyValue(n, generated(), index));
        return context_.readback(n, static_cast<std::int32_t>(index));
    }
    void markConsumed(std::uint64_t n) override {
        context_.device().signalConsumed(context_.consumed(), n);
    }
    double lastGpuMs() const override { return context_.lastGpuMs(); }
    std::size_t dispatchesPerFrame() const override {
        return static_cast<std::size_t>(context_.passesPerFrame());
    }
    std::vector<std::string> profileReport() override { return context_.profileReport(); }

private:
    static constexpr std::uint64_t kPatientWaitNs = 120'000'000'000ull;

    std::uint32_t generated() const {
        return static_cast<std::uint32_t>(context_.options().generatedFrames);
    }
    // The engine bounds its own waits for a game's sake. The bench has no
    // frame to keep: it waits as long as a busy machine or an empty shader
    // cache may make the GPU take, so that the engine's bounded waits find
    // their frame done; only a GPU that never finishes ends the run.
    void waitForProgress(std::uint64_t value) {
        motion::check(context_.waitProgress(value, kPatientWaitNs), "wait for the engine");
    }

    motion::Context context_;
};

class EngineDevice : public GeneratorDevice {
public:
    explicit EngineDevice(const motion::DeviceOptions& options) : device_(options) {}

    GeneratorDeviceInfo info() const override {
        static const char* const sync2[] = {"core", "extension", "translated"};
        const auto mode = static_cast<unsigned>(device_.sync2Mode);
        return {device_.gpuName, VK_API_VERSION_MAJOR(device_.apiVersion),
                VK_API_VERSION_MINOR(device_.apiVersion), mode < 3 ? sync2[mode] : "translated",
                device_.nullDescriptors};
    }

    std::unique_ptr<FrameGenerator> makeGenerator(const GeneratorOptions& o) override {
        motion::ContextOptions options;
        options.width = o.width;
        options.height = o.height;
        options.hdr = false;
        options.flowScale = o.flow;
        options.generatedFrames = static_cast<std::int32_t>(o.generated);
        options.exportable = false;
        options.format = 0;
        options.depth = o.depth;
        options.reversedZ = o.reversedZ;
        return std::make_unique<EngineGenerator>(device_, options);
    }

private:
    motion::Device device_;
};

}  // namespace

DeviceFactory engineDeviceFactory() {
    return [](const std::string& gpu, bool performance) -> std::unique_ptr<GeneratorDevice> {
        motion::DeviceOptions options;
        options.gpu = gpu;
        options.performance = performance;
        // Keep our own layer out of the engine's instance.
        motion::allowEnvironmentWrites();
        options.disableLayerEnv = "DISABLE_KESTRELUNE";
        return std::make_unique<EngineDevice>(options);
    };
}

}  // namespace kestrelune::cli
