// The two members of the engine's context that only the layer's frame
// generator uses, on lavapipe: the per-frame depth mode and the image read
// for frame dumps.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/frame_protocol.h"
#include "engine/motion.h"
#include "tests/engine/context_internals.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/test_env.h"

namespace quorvane::motion {
namespace {

constexpr uint32_t kWidth = 128;
constexpr uint32_t kHeight = 64;

struct FgEngine : ::testing::Test {
    void SetUp() override {
        if (kestrelune::test::lavapipeIcd().empty()) GTEST_SKIP() << "no software GPU";
    }
    static ContextOptions options() {
        ContextOptions o;
        o.width = kWidth;
        o.height = kHeight;
        o.generatedFrames = 2;
        o.depth = true;
        return o;
    }
    // The depth mode in each interpolation uniform block of each frame slot.
    static std::vector<std::vector<uint32_t>> modes(const Context& context) {
        const ContextInternals internals{context};
        std::vector<std::vector<uint32_t>> all;
        for (const auto& slot : internals.uniformOffsets()) {
            all.emplace_back();
            for (const uint64_t offset : slot) {
                PassUniforms block;
                std::memcpy(&block, static_cast<const char*>(internals.uniformMapped()) + offset,
                            sizeof block);
                all.back().push_back(block.depthMode);
            }
        }
        return all;
    }
};

TEST_F(FgEngine, AFramesDepthModeGoesIntoItsOwnSlotOnlyOnceTheSlotIsFree) {
    Context context(test::sharedDevice(false), options());
    const std::vector<uint32_t> standard(2, 1);
    ASSERT_EQ(modes(context), std::vector<std::vector<uint32_t>>(kFrameSlots, standard));

    context.setFrameDepthMode(3, 2);
    auto expected = std::vector<std::vector<uint32_t>>(kFrameSlots, standard);
    expected[3] = {2, 2};
    EXPECT_EQ(modes(context), expected) << "the other frames in flight keep their mode";

    // Frame 7 shares slot 1 with frame 1, which never ran: the wait fails and
    // the values frame 1 would read stay as they were.
    EXPECT_THROW(context.setFrameDepthMode(7, 0), VulkanError);
    EXPECT_EQ(modes(context), expected);
}

TEST_F(FgEngine, ReadImageGivesColourAsStoredAndDepthAsGrey) {
    Context context(test::sharedDevice(false), options());
    std::vector<uint8_t> frame(kWidth * kHeight * 4);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 7);
    std::vector<float> depth(kWidth * kHeight, 0.25f);
    depth[5] = 0.75f;
    depth[6] = 0.5f;
    context.testUpload(0, frame, &depth);

    EXPECT_EQ(context.readImage(context.inputs()[0]), frame);
    const std::vector<uint8_t> grey = context.readImage(context.depth()[0]);
    ASSERT_EQ(grey.size(), frame.size());
    const auto pixel = [&](std::size_t i) {
        return std::vector<uint8_t>(grey.begin() + i * 4, grey.begin() + i * 4 + 4);
    };
    EXPECT_EQ(pixel(0), (std::vector<uint8_t>{0, 0, 0, 255}));
    EXPECT_EQ(pixel(5), (std::vector<uint8_t>{255, 255, 255, 255}));
    EXPECT_EQ(pixel(6), (std::vector<uint8_t>{128, 128, 128, 255}));
}

TEST_F(FgEngine, ReadImageGivesFormatsItDoesNotConvertAsStored) {
    ContextOptions o = options();
    o.depth = false;
    o.format = VK_FORMAT_A2B10G10R10_UNORM_PACK32;
    Context context(test::sharedDevice(false), o);
    // A new context's inputs are cleared: four zero bytes a texel, as stored.
    EXPECT_EQ(context.readImage(context.inputs()[0]), std::vector<uint8_t>(kWidth * kHeight * 4));
}

}  // namespace
}  // namespace quorvane::motion
