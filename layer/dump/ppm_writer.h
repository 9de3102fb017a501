// Frame dumps as PPM files (P6, 8-bit RGB, no comments), for looking at what
// the engine was given and what it generated.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrelune::layer {

// Writes `dir`/`name`.ppm from width x height RGBA8 pixels, replacing any
// file there; alpha is dropped, and for the BGRA swapchain formats the first
// and third byte of each pixel are exchanged so the file shows true colours.
// Returns false when the file could not be opened or fully written.
bool writePpm(const std::string& dir, const std::string& name,
              const std::vector<std::uint8_t>& rgba8, std::uint32_t width, std::uint32_t height,
              VkFormat format);

// The file name writePpm uses, for messages about it.
std::string ppmPath(const std::string& dir, const std::string& name);

}  // namespace kestrelune::layer
