// Reading the offscreen renderer's finished image back to the CPU.
#pragma once

#include <cstdint>
#include <vector>

#include "app/render/renderer.h"

namespace kestrelune::ui {

// The offscreen image as R, G, B, A bytes with alpha 255, rows from the top.
// Throws std::runtime_error on a Vulkan failure, and for a window renderer,
// which has no image to read.
std::vector<std::uint8_t> readBackRgba(Renderer& renderer);

// B, G, R, A pixels to R, G, B, 255.
void bgraToOpaqueRgba(const std::uint8_t* bgra, std::uint8_t* rgba, std::size_t pixels);

}  // namespace kestrelune::ui
