#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "cli/bench/metrics.h"

namespace kestrelune::cli {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Blend, WeightsByTimeAndRoundsHalfUpOnEveryByte) {
    const struct {
        std::uint8_t a, b;
        double t;
        std::uint8_t out;
    } cases[] = {
        {0, 255, 0.5, 128},    // 127.5 rounds up
        {10, 11, 0.5, 11},     // 10.5 rounds up
        {10, 20, 0.0, 10},     // t = 0 is the earlier frame
        {10, 20, 1.0, 20},     // t = 1 the later one
        {0, 100, 0.25, 25},    // weighted by time, not half and half
        {0, 101, 0.5, 51},     // 50.5 rounds up
        {200, 0, 0.333, 133},  // 133.4 truncated after + 0.5
        {255, 255, 0.7, 255},
    };
    for (const auto& c : cases) {
        const Bytes out = blendFrames(Bytes(8, c.a), Bytes(8, c.b), c.t);
        ASSERT_EQ(out.size(), 8u);
        // Alpha is blended like the colours.
        for (std::uint8_t v : out)
            EXPECT_EQ(v, c.out) << int(c.a) << " " << int(c.b) << " " << c.t;
    }
    EXPECT_TRUE(blendFrames({}, Bytes(4, 1), 0.5).empty());
    EXPECT_THROW(blendFrames(Bytes(8, 1), Bytes(4, 1), 0.5), std::invalid_argument);
}

TEST(Psnr, KnownValues) {
    const Bytes a = {10, 20, 30, 255, 40, 50, 60, 255};
    EXPECT_EQ(psnr(a, a), 99);
    // Off by one in every colour channel: MSE 1.
    const Bytes b = {11, 19, 31, 0, 41, 49, 61, 7};
    EXPECT_NEAR(psnr(a, b), 10 * std::log10(65025.0), 1e-9);
    EXPECT_NEAR(psnr(a, b), 48.13, 0.005);
    // Alpha is ignored: only it differs.
    const Bytes alpha = {10, 20, 30, 0, 40, 50, 60, 1};
    EXPECT_EQ(psnr(a, alpha), 99);
    // One channel of six off by 6: MSE 36 / 6 = 6.
    const Bytes c = {16, 20, 30, 255, 40, 50, 60, 255};
    EXPECT_NEAR(psnr(a, c), 10 * std::log10(65025.0 / 6), 1e-9);
    EXPECT_EQ(psnr({}, {}), 0);
}

TEST(Psnr, MaskSelectsPixels) {
    const Bytes a = {0, 0, 0, 255, 100, 100, 100, 255};
    const Bytes b = {0, 0, 0, 255, 0, 0, 0, 255};
    const Bytes first = {1, 0}, second = {0, 7}, none = {0, 0};
    EXPECT_EQ(psnrMasked(a, b, &first), 99);
    EXPECT_NEAR(psnrMasked(a, b, &second), 10 * std::log10(65025.0 / 10000), 1e-9);
    EXPECT_EQ(psnrMasked(a, b, &none), 0);  // no pixel counted
    EXPECT_NEAR(psnrMasked(a, b, nullptr), 10 * std::log10(65025.0 / 5000), 1e-9);
    const Bytes shortMask = {1};
    EXPECT_THROW(psnrMasked(a, b, &shortMask), std::invalid_argument);
}

}  // namespace
}  // namespace kestrelune::cli
