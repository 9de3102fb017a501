// Where refinement gives up on a pixel: a neighbouring block's vector that
// matches perfectly replaces the upsampled one only when the upsampled one
// misses by more than the margin. The pass may stop pricing candidates early
// for pixels below the margin, so both sides of it are pinned here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/motion.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/lavapipe.h"
#include "tests/engine/shader_probe.h"

namespace quorvane::motion::test {
namespace {

constexpr int kWidth = 64, kHeight = 32;
// The newer frame is the older one moved down by two rows: the true vector
// is (0, 2) pixels, half of it a whole pixel, so it matches exactly.
constexpr float kTrueY = 2.0f;
// Blocks up to this column carry zero motion, the rest the true vector; the
// first two pixel columns of the last still block (24 and 25) upsample from
// still blocks alone and see the true vector among their neighbouring blocks.
constexpr int kLastStillBlock = 6;
constexpr int kProbeColumns[] = {24, 25};
constexpr int kProbeRow = 16;

// A row pattern of mean zero over every five rows, so the window's mean
// removal leaves it whole.
float pattern(int y) {
    static const float kRows[5] = {-2.0f, 1.0f, 0.0f, 2.0f, -1.0f};
    return kRows[((y % 5) + 5) % 5];
}

// The refinement cost (mean-removed absolute differences over the 5 x 5
// window, scaled by 1/25) of zero motion at `row` for a given contrast.
double zeroMotionCost(float contrast, int row) {
    double sum = 0;
    for (int dy = -2; dy <= 2; ++dy) {
        const double older = contrast * pattern(row + dy);
        const double newer = contrast * pattern(row + dy - static_cast<int>(kTrueY));
        sum += 5 * std::abs(older - newer);
    }
    return 0.04 * sum;
}

ProbeImage luma(float contrast, int shift) {
    ProbeImage image{kWidth, kHeight, {}};
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            image.values.push_back(0.5f + contrast * pattern(y - shift));
            image.values.push_back(0.0f);
        }
    return image;
}

struct MarginCase {
    const char* name;
    double zeroCost;  // what the upsampled (zero) vector costs at the probe
    bool switches;
};

TEST(RefineMargin, PerfectNeighbourWinsOnlyBeyondTheMargin) {
    if (lavapipe().uuid.empty()) GTEST_SKIP() << "lavapipe is not installed";
    Device& device = sharedDevice(false);
    ProbeImage blocks{kWidth / 4, kHeight / 4, {}};
    for (uint32_t by = 0; by < blocks.height; ++by)
        for (uint32_t bx = 0; bx < blocks.width; ++bx) {
            blocks.values.push_back(0.0f);
            blocks.values.push_back(static_cast<int>(bx) > kLastStillBlock ? kTrueY / kHeight
                                                                           : 0.0f);
        }
    // The margin is a cost of 0.008; the perfect vector costs nothing.
    const MarginCase cases[] = {{"well inside", 0.004, false},
                                {"just inside", 0.006, false},
                                {"just beyond", 0.010, true},
                                {"well beyond", 0.016, true}};
    const double unitCost = zeroMotionCost(1.0f, kProbeRow);
    for (const MarginCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto contrast = static_cast<float>(c.zeroCost / unitCost);
        ASSERT_NEAR(zeroMotionCost(contrast, kProbeRow), c.zeroCost, 1e-6);
        const ProbeImage refined = runProbe(
            device, "flow.refine", {luma(contrast, 0), luma(contrast, 2), blocks}, kWidth, kHeight);
        for (const int x : kProbeColumns) {
            const size_t i = (static_cast<size_t>(kProbeRow) * kWidth + x) * 2;
            EXPECT_EQ(refined.values[i], 0.0f) << x;
            EXPECT_NEAR(refined.values[i + 1] * kHeight, c.switches ? kTrueY : 0.0f, 1e-4) << x;
        }
    }
}

}  // namespace
}  // namespace quorvane::motion::test
