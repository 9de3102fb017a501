// The FSR 1 compute modules, compiled from layer/upscale/shaders at build
// time and linked into the layer.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kestrelune::layer::fsr {

// The module's SPIR-V words; empty for an unknown name.
std::span<const std::uint32_t> embeddedShader(std::string_view name);
std::span<const std::string_view> embeddedShaderNames();

}  // namespace kestrelune::layer::fsr
