// The GPU identity a profile's report_gpu asks the layer to tell the game.
#pragma once

#include <vulkan/vulkan_core.h>

#include <optional>
#include <string>

#include "common/config.h"
#include "layer/records.h"

namespace kestrelune::layer {

// The override a report_gpu value names, or none for the real GPU.
std::optional<GpuOverride> gpuOverrideFromValue(const std::string& reportGpu);

// Picks this program's profile from `config` (with KESTRELUNE_PROFILE as the
// requested one) and decides its override; logs "<program>: reporting the
// GPU as <name> (<vendor>:<device>)" when there is one. A configuration that
// could not be read is passed in as what was read of it, errors unreported.
std::optional<GpuOverride> decideGpuOverride(const std::string& programName,
                                             const config::Config& config);

// Writes the override's ids and name into the properties the game receives.
void applyGpuOverride(VkPhysicalDeviceProperties& properties, const GpuOverride& override);

}  // namespace kestrelune::layer
