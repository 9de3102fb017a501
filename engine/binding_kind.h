// Kinds of descriptor a compute pass binds, as the pipelines declare them.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <string_view>

namespace quorvane::motion {

enum class BindingKind : uint8_t {
    UniformBuffer = 0,
    Sampler = 1,
    SampledImage = 2,
    StorageImage = 3,
};

// "uniform buffer", "sampler", "sampled image", "storage image", or "?" for
// a code outside the four.
std::string_view descriptorKindName(BindingKind kind);

// VK_DESCRIPTOR_TYPE_MAX_ENUM for unknown codes, which the driver rejects.
VkDescriptorType descriptorTypeFor(BindingKind kind);

}  // namespace quorvane::motion
