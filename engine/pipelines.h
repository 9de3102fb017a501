// Compute pipelines: one per embedded shader, with a descriptor set layout
// made from a short list of binding kinds that the pass graph checks against
// (and a test checks against each shader's SPIR-V).
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "engine/binding_kind.h"

namespace quorvane::motion {

struct Binding {
    BindingKind kind = BindingKind::UniformBuffer;
    int32_t index = 0;
};

struct ComputePipeline {
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    std::vector<Binding> bindings;
};

// Binding number = position in the list.
std::vector<Binding> bindingsFromKinds(const BindingKind* kinds, size_t count);

// One registered pipeline: the shader of that name and its binding kinds, in
// binding order.
struct PipelineEntry {
    std::string_view name;
    std::vector<BindingKind> kinds;
};

// The nine pipelines in the order the device registers them.
const std::vector<PipelineEntry>& pipelineTable();

}  // namespace quorvane::motion
