// The GPU identity a profile's report_gpu asks the layer to tell the game.
#pragma once

#include <vulkan/vulkan_core.h>

#include <optional>
#include <string>

#include "layer/records.h"

namespace kestrelune::layer {

// The override a report_gpu value names, or none for the real GPU.
std::optional<GpuOverride> gpuOverrideFromValue(const std::string& reportGpu);

// Reads the configuration, picks this program's profile (with
// KESTRELUNE_PROFILE as the requested one) and decides its override; logs
// "<program>: reporting the GPU as <name> (<vendor>:<device>)" when there is
// one. A configuration that cannot be read counts as the defaults.
std::optional<GpuOverride> decideGpuOverride(const std::string& programName);

// Writes the override's ids and name into the properties the game receives.
void applyGpuOverride(VkPhysicalDeviceProperties& properties, const GpuOverride& override);

}  // namespace kestrelune::layer
