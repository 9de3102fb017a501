/*
 * Turns a profile's report_gpu value into the vendor id, device id and name the layer reports,
 * picking the profile by program name and KESTRELUNE_PROFILE, and writes them into physical device
 * properties.
 */
#include "layer/gpu_override.h"

#include <cstdio>
#include <cstdlib>

#include "common/env.h"
#include "common/gpu_presets.h"
#include "layer/log.h"

namespace kestrelune::layer {

std::optional<GpuOverride> gpuOverrideFromValue(const std::string& reportGpu) {
    auto reported = gpu::parseReportGpu(reportGpu);
    // A value that does not parse, or that parses without a name, leaves the real GPU reported.
    if (!reported || reported->name.empty()) return std::nullopt;
    return GpuOverride{reported->vendorId, reported->deviceId, reported->name};
}

std::optional<GpuOverride> decideGpuOverride(const std::string& programName,
                                             const config::Config& config) {
    const char* requested = nonEmptyEnv("KESTRELUNE_PROFILE");
    // When nonEmptyEnv gives null, an empty name is requested and profileFor picks alone.
    const config::Profile& profile = config.profileFor(programName, requested ? requested : "");
    auto override = gpuOverrideFromValue(profile.reportGpu);
    if (override) {
        log("%s: reporting the GPU as %s (%04x:%04x)", programName.c_str(), override->name.c_str(),
            override->vendorId, override->deviceId);
    }
    return override;
}

void applyGpuOverride(VkPhysicalDeviceProperties& properties, const GpuOverride& override) {
    properties.vendorID = override.vendorId;
    properties.deviceID = override.deviceId;
    // snprintf cuts a long name to the array size and still ends it with a terminator.
    std::snprintf(properties.deviceName, sizeof properties.deviceName, "%s", override.name.c_str());
}

}  // namespace kestrelune::layer
