/*
 * Derives what a GPU must support from the shaders' own SPIR-V and checks it. addShaderNeeds scans
 * one module at a time into a shared ShaderNeeds, adding storage image formats and two
 * capabilities without ever clearing. checkShaderSupport then compares the totals with the GPU's
 * features and format properties, throwing on the first shortfall.
 */
#include "engine/shader_needs.h"

#include <stdexcept>

#include "engine/shader_interface.h"

namespace quorvane::motion {

namespace {

using namespace spirv;

constexpr uint32_t kCapabilityStorageImageExtendedFormats = 49;
constexpr uint32_t kCapabilityStorageImageReadWithoutFormat = 55;

// SPIR-V image format codes to Vulkan formats; 0 for codes not named here.
VkFormat vulkanFormat(uint32_t spirvFormat) {
    switch (spirvFormat) {
        case 1:
            return VK_FORMAT_R32G32B32A32_SFLOAT;
        case 2:
            return VK_FORMAT_R16G16B16A16_SFLOAT;
        case 3:
            return VK_FORMAT_R32_SFLOAT;
        case 4:
            return VK_FORMAT_R8G8B8A8_UNORM;
        case 5:
            return VK_FORMAT_R8G8B8A8_SNORM;
        case 6:
            return VK_FORMAT_R32G32_SFLOAT;
        case 7:
            return VK_FORMAT_R16G16_SFLOAT;
        case 8:
            return VK_FORMAT_B10G11R11_UFLOAT_PACK32;
        case 9:
            return VK_FORMAT_R16_SFLOAT;
        case 10:
            return VK_FORMAT_R16G16B16A16_UNORM;
        case 11:
            return VK_FORMAT_A2B10G10R10_UNORM_PACK32;
        case 12:
            return VK_FORMAT_R16G16_UNORM;
        case 13:
            return VK_FORMAT_R8G8_UNORM;
        case 14:
            return VK_FORMAT_R16_UNORM;
        case 15:
            return VK_FORMAT_R8_UNORM;
        case 24:
            return VK_FORMAT_R32_SINT;
        case 33:
            return VK_FORMAT_R32_UINT;
        default:
            return VK_FORMAT_UNDEFINED;
    }
}

}  // namespace

void addShaderNeeds(std::span<const uint32_t> words, ShaderNeeds& needs) {
    forEachInstruction(words, [&](uint32_t opcode, std::span<const uint32_t> o) {
        if (opcode == kOpCapability && !o.empty()) {
            if (o[0] == kCapabilityStorageImageExtendedFormats) needs.extendedFormats = true;
            if (o[0] == kCapabilityStorageImageReadWithoutFormat) needs.readWithoutFormat = true;
        } else if (opcode == kOpTypeImage && o.size() >= 8) {
            // For OpTypeImage, o[6] is the Sampled operand and o[7] the image format; a shorter
            // instruction is ignored.
            const uint32_t sampled = o[6];
            const uint32_t format = o[7];
            // Only images used as storage count; format code 0, and any code vulkanFormat does not
            // map, adds nothing.
            if (sampled == kImageStorage && format != 0) {
                const VkFormat vk = vulkanFormat(format);
                if (vk != VK_FORMAT_UNDEFINED) needs.storageFormats.insert(vk);
            }
        }
    });
}

const std::set<VkFormat>& linearlyFilteredFormats() {
    // Built on the first call and shared by every check.
    static const std::set<VkFormat> formats{VK_FORMAT_R16G16_SFLOAT, VK_FORMAT_R32G32_SFLOAT};
    return formats;
}

void checkShaderSupport(const std::string& gpuName, const ShaderNeeds& needs,
                        const GpuShaderSupport& gpu) {
    // Checks run in a fixed order, capabilities first, so only the first missing feature is
    // reported.
    if (needs.extendedFormats && !gpu.storageImageExtendedFormats)
        throw std::runtime_error(gpuName + " lacks shaderStorageImageExtendedFormats");
    if (needs.readWithoutFormat && !gpu.storageImageReadWithoutFormat)
        throw std::runtime_error(gpuName + " lacks shaderStorageImageReadWithoutFormat");
    // std::set iterates in ascending enum order, so when several formats are unusable the
    // lowest-numbered one is named. The number printed is the raw VkFormat value.
    for (VkFormat format : needs.storageFormats) {
        // gpu.formatFeatures must be set: calling an empty std::function throws
        // std::bad_function_call.
        if (!(gpu.formatFeatures(format) & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT))
            throw std::runtime_error(gpuName + " can't use format " +
                                     std::to_string(static_cast<int>(format)) +
                                     " as a storage image");
    }
    // Filtering is checked for these formats whatever the shaders declare.
    for (VkFormat format : linearlyFilteredFormats()) {
        if (!(gpu.formatFeatures(format) & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT))
            throw std::runtime_error(gpuName + " can't filter format " +
                                     std::to_string(static_cast<int>(format)) + " linearly");
    }
}

}  // namespace quorvane::motion
