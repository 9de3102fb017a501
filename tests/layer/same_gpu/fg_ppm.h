// Reading back the frame dumps the layer writes (binary PPM, 8-bit RGB).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace kestrelune::layer {

struct PpmImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgb;  // rows from the top, 3 bytes a pixel
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
        return &rgb[(std::size_t{y} * width + x) * 3];
    }
};

// The image when the file is exactly the header the layer writes followed by
// width x height pixels, nothing more or less.
inline std::optional<PpmImage> readPpm(const std::string& path) {
    const std::string bytes = kestrelune::test::readFile(path);
    PpmImage image;
    int headerLength = 0;
    if (std::sscanf(bytes.c_str(), "P6\n%u %u\n255\n%n", &image.width, &image.height,
                    &headerLength) != 2 ||
        headerLength == 0)
        return std::nullopt;
    const std::string header =
        "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    if (bytes.compare(0, header.size(), header) != 0) return std::nullopt;
    if (bytes.size() != header.size() + std::size_t{image.width} * image.height * 3)
        return std::nullopt;
    image.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(header.size()), bytes.end());
    return image;
}

// Pixels whose colour differs between two images of the same size.
inline std::size_t differingPixels(const PpmImage& a, const PpmImage& b) {
    std::size_t n = 0;
    for (std::size_t i = 0; i + 2 < a.rgb.size() && i + 2 < b.rgb.size(); i += 3)
        if (a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2])
            ++n;
    return n;
}

}  // namespace kestrelune::layer
