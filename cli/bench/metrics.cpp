/*
 * Computes the bench's image measures on RGBA8 byte vectors: a per-byte linear blend, and a PSNR
 * over RGB that the unmasked form gets by passing a null mask.
 */
#include "cli/bench/metrics.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kestrelune::cli {

std::vector<std::uint8_t> blendFrames(const std::vector<std::uint8_t>& a,
                                      const std::vector<std::uint8_t>& b, double t) {
    if (a.empty()) return {};
    if (b.size() != a.size()) throw std::invalid_argument("blend of frames of different sizes");
    std::vector<std::uint8_t> out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Adding 0.5 before truncation rounds half up: a = 10, b = 21, t = 0.5 gives 15.5 + 0.5 =
        // 16.
        const double v = b[i] * t + a[i] * (1 - t) + 0.5;
        out[i] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    }
    return out;
}

double psnrMasked(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                  const std::vector<std::uint8_t>* mask) {
    const std::size_t pixels = a.size() / 4;
    // `a` sets the pixel count; `b` and the mask may be longer.
    if (b.size() < pixels * 4 || (mask && mask->size() < pixels))
        throw std::invalid_argument("PSNR of frames of different sizes");
    double sum = 0;
    std::uint64_t count = 0;
    for (std::size_t p = 0; p < pixels; ++p) {
        if (mask && (*mask)[p] == 0) continue;
        for (std::size_t c = 0; c < 3; ++c) {
            const double d = static_cast<double>(a[p * 4 + c]) - b[p * 4 + c];
            sum += d * d;
        }
        count += 3;
    }
    if (count == 0) return 0;
    const double mse = sum / static_cast<double>(count);
    // A near-zero error returns the cap rather than the log of a huge ratio.
    if (mse <= 1e-12) return kPsnrCap;
    // 65025 is 255 squared, the peak; an MSE of 1 gives about 48.13 dB.
    return 10 * std::log10(65025 / mse);
}

double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    return psnrMasked(a, b, nullptr);
}

}  // namespace kestrelune::cli
