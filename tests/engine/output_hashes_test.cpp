// The generated frames of fixed scenes, hashed. The engine may get cheaper,
// but a change that alters a single output byte must show here and replace
// the reference hashes on purpose.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "engine/environment_writes.h"
#include "engine/motion.h"
#include "tests/engine/lavapipe.h"
#include "tests/engine/synthetic_scenes.h"

namespace quorvane::motion::test {
namespace {

// The float results of the driver's shader compiler are what is pinned, so
// the references hold for the lavapipe they were taken on; another Mesa or
// LLVM may round differently without any fault of ours.
constexpr const char* kReferenceGpu = "llvmpipe (LLVM 15.0.6, 256 bits)";
constexpr const char* kReferenceUuid = "6d65736132322e332e36000000000000";

constexpr int kWidth = 320, kHeight = 192, kFrames = 6;
// A textured square crossing a panning background: occlusion on both sides,
// a motion boundary for refinement and a uniform region around it.
constexpr Vec2 kPan{2.5f, 0.0f}, kStart{200.0f, 48.0f}, kSquareMotion{-7.5f, 3.25f};
constexpr float kSize = 64.0f;

uint64_t fnv1a(uint64_t hash, const std::vector<uint8_t>& bytes) {
    for (const uint8_t b : bytes) {
        hash ^= b;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// The square nearer than the background, standard Z.
std::vector<float> squareDepth(int n) {
    const Mask square =
        squareCover(kStart, kSize, kSquareMotion, kWidth, kHeight, static_cast<float>(n), 0);
    std::vector<float> depth(square.size());
    for (size_t i = 0; i < depth.size(); ++i)
        depth[i] = square[i] ? 0.2f : 0.9f;
    return depth;
}

struct HashCase {
    const char* name;
    int generated;
    bool performance;
    bool depth;
    uint64_t hash;  // of every read-back of every frame, in order
};

void PrintTo(const HashCase& c, std::ostream* out) {
    *out << c.name;
}

class EngineOutputHashes : public ::testing::TestWithParam<HashCase> {
protected:
    void SetUp() override {
        const SoftwareGpu& gpu = lavapipe();
        if (gpu.uuid.empty()) GTEST_SKIP() << "lavapipe is not installed";
        if (gpu.name != kReferenceGpu || gpu.uuid != kReferenceUuid)
            GTEST_SKIP() << "references were taken on " << kReferenceGpu << ", not " << gpu.name;
    }
};

TEST_P(EngineOutputHashes, ReadBacksMatchTheReference) {
    const HashCase& c = GetParam();
    DeviceOptions deviceOptions;
    deviceOptions.gpu = lavapipe().uuid;
    quorvane::motion::allowEnvironmentWrites();
    deviceOptions.disableLayerEnv = "DISABLE_KESTRELUNE";
    deviceOptions.performance = c.performance;
    Device device(deviceOptions);
    ContextOptions options;
    options.width = kWidth;
    options.height = kHeight;
    options.generatedFrames = c.generated;
    options.depth = c.depth;
    Context context(device, options);

    const Scene scene = squareOverPan(kPan, kStart, kSize, kSquareMotion);
    uint64_t hash = 0xcbf29ce484222325ull;
    for (int n = 0; n < kFrames; ++n) {
        const Frame frame = render(scene, kWidth, kHeight, static_cast<float>(n), 2);
        const std::vector<float> depth = squareDepth(n);
        context.testUpload(static_cast<uint64_t>(n), frame, c.depth ? &depth : nullptr);
        context.submit(static_cast<uint64_t>(n), static_cast<uint32_t>(c.generated));
        for (int k = 0; k < c.generated; ++k)
            hash = fnv1a(hash, context.readback(static_cast<uint64_t>(n), k));
        device.signalConsumed(context.consumed(), static_cast<uint64_t>(n));
    }
    std::printf("output hash %s: 0x%016" PRIx64 "\n", c.name, hash);
    EXPECT_EQ(hash, c.hash) << "the generated frames changed";
}

INSTANTIATE_TEST_SUITE_P(
    FixedScenes, EngineOutputHashes,
    ::testing::Values(HashCase{"quality2x", 1, false, false, 0xa256b4304d55bf80ull},
                      HashCase{"quality4x", 3, false, false, 0xe20f71c8159c82d0ull},
                      HashCase{"performance4x", 3, true, false, 0xeeb10199bdcc38d5ull},
                      HashCase{"depth2x", 1, false, true, 0x2d7c49f60ae64ecdull}),
    [](const ::testing::TestParamInfo<HashCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace quorvane::motion::test
