// Image measures of the test bench: the time-weighted blend baseline and
// PSNR over RGB (alpha ignored), over all pixels or over a mask.
#pragma once

#include <cstdint>
#include <vector>

namespace kestrelune::cli {

// The score of identical frames: no score is higher.
constexpr double kPsnrCap = 99;

// Every byte (alpha included) of b * t + a * (1 - t), rounded half up. An
// empty `a` gives an empty frame; frames of different sizes are refused
// (std::invalid_argument).
std::vector<std::uint8_t> blendFrames(const std::vector<std::uint8_t>& a,
                                      const std::vector<std::uint8_t>& b, double t);

// PSNR of `a` against the reference `b` in dB (peak 255): 99 for identical
// frames, 0 when no pixel is counted.
double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

// The same over the pixels whose mask byte is not 0; a null mask counts all.
double psnrMasked(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                  const std::vector<std::uint8_t>* mask);

}  // namespace kestrelune::cli
