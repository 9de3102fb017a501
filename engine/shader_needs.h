// What the embedded shaders need of a GPU beyond the device features the
// engine always requires: the storage image formats they declare and the
// capability for the extended ones, read from the SPIR-V itself so that the
// check follows the shaders when they change.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>

namespace quorvane::motion {

struct ShaderNeeds {
    std::set<VkFormat> storageFormats;  // formats declared on storage images
    bool extendedFormats = false;       // StorageImageExtendedFormats capability
    bool readWithoutFormat = false;     // StorageImageReadWithoutFormat capability
};

// Adds what one SPIR-V module declares. Malformed words end the scan; formats
// this scan cannot name are left to the driver.
void addShaderNeeds(std::span<const uint32_t> words, ShaderNeeds& needs);

// Formats the pass graph samples through the shared linear sampler and whose
// filtering Vulkan does not guarantee: the flow fields and the luma pyramid.
const std::set<VkFormat>& linearlyFilteredFormats();

struct GpuShaderSupport {
    bool storageImageExtendedFormats = false;
    bool storageImageReadWithoutFormat = false;
    // Optimal-tiling features of a format.
    std::function<VkFormatFeatureFlags(VkFormat)> formatFeatures;
};

// Throws "<gpu> lacks shaderStorageImageExtendedFormats", "<gpu> lacks
// shaderStorageImageReadWithoutFormat", "<gpu> can't use format <n> as a
// storage image" or "<gpu> can't filter format <n> linearly".
void checkShaderSupport(const std::string& gpuName, const ShaderNeeds& needs,
                        const GpuShaderSupport& gpu);

}  // namespace quorvane::motion
