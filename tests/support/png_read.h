// Reads back the PNG files the system writes (8-bit RGB, stored deflate
// blocks), checking every CRC, the block lengths and the Adler-32, so tests
// can compare written images with the pixels they came from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrelune::test {

struct PngImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // alpha 255
};

// No value, with `error` set, when the file is not such a PNG or is damaged.
std::optional<PngImage> readStoredPng(const std::string& path, std::string& error);

}  // namespace kestrelune::test
