// The compute shaders, compiled to SPIR-V at build time and linked in
// (cmake/EmbedSpirv.cmake writes the definitions).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quorvane::motion {

// The words of the shader of that name ("flow.luma" ...); empty when unknown.
std::span<const uint32_t> embeddedShader(std::string_view name);

// Every embedded shader's name, in build order.
std::span<const std::string_view> embeddedShaderNames();

}  // namespace quorvane::motion
