/*
 * Maps each BindingKind to a readable name for messages and to the Vulkan descriptor type that a
 * pool size needs. Both switches name every enumerator, so their fallbacks are reached only by a
 * value cast from outside the four codes.
 */
#include "engine/binding_kind.h"

namespace quorvane::motion {

std::string_view descriptorKindName(BindingKind kind) {
    switch (kind) {
        case BindingKind::UniformBuffer:
            return "uniform buffer";
        case BindingKind::Sampler:
            return "sampler";
        case BindingKind::SampledImage:
            return "sampled image";
        case BindingKind::StorageImage:
            return "storage image";
    }
    return "?";
}

VkDescriptorType descriptorTypeFor(BindingKind kind) {
    switch (kind) {
        case BindingKind::UniformBuffer:
            return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        case BindingKind::Sampler:
            return VK_DESCRIPTOR_TYPE_SAMPLER;
        case BindingKind::SampledImage:
            return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
        case BindingKind::StorageImage:
            return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    }
    return VK_DESCRIPTOR_TYPE_MAX_ENUM;
}

}  // namespace quorvane::motion
