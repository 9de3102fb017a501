/*
 * Converts RGBA8 bytes into a binary PPM: a text header, then three bytes per pixel, with alpha
 * dropped and red and blue exchanged for the two BGRA formats. The unique_ptr closes the file on
 * every early return, and the success path releases it to check fclose itself.
 */
#include "layer/dump/ppm_writer.h"

#include <cstdio>
#include <memory>

namespace kestrelune::layer {

namespace {

bool swapsRedBlue(VkFormat format) {
    return format == VK_FORMAT_B8G8R8A8_UNORM || format == VK_FORMAT_B8G8R8A8_SRGB;
}

}  // namespace

std::string ppmPath(const std::string& dir, const std::string& name) {
    return dir + "/" + name + ".ppm";
}

bool writePpm(const std::string& dir, const std::string& name,
              const std::vector<std::uint8_t>& rgba8, std::uint32_t width, std::uint32_t height,
              VkFormat format) {
    const std::string path = ppmPath(dir, name);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                         &std::fclose);
    if (!file) return false;
    if (std::fprintf(file.get(), "P6\n%u %u\n255\n", width, height) < 0) return false;
    // Widened before multiplying, so 65536 x 65536 does not wrap in 32-bit arithmetic.
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    const bool swap = swapsRedBlue(format);
    // Pixels the bytes do not cover stay black rather than read past them.
    std::vector<std::uint8_t> rgb(pixels * 3);
    // For 2x2 pixels given 12 bytes, pixels 0 to 2 convert; pixel 3 needs bytes 12 to 15 and stays
    // zero.
    for (std::size_t i = 0; i < pixels && i * 4 + 4 <= rgba8.size(); ++i) {
        const std::uint8_t* p = &rgba8[i * 4];
        rgb[i * 3 + 0] = swap ? p[2] : p[0];
        rgb[i * 3 + 1] = p[1];
        rgb[i * 3 + 2] = swap ? p[0] : p[2];
    }
    if (std::fwrite(rgb.data(), 1, rgb.size(), file.get()) != rgb.size()) return false;
    // A full disk often shows only when the buffered bytes are flushed.
    return std::fclose(file.release()) == 0;
}

}  // namespace kestrelune::layer
