/*
 * Builds the registry of compute pipelines as a static table of shader names and binding kinds,
 * and turns a kind list into numbered bindings.
 */
#include "engine/pipelines.h"

namespace quorvane::motion {

std::vector<Binding> bindingsFromKinds(const BindingKind* kinds, size_t count) {
    std::vector<Binding> bindings;
    bindings.reserve(count);
    for (size_t i = 0; i < count; ++i)
        bindings.push_back({kinds[i], static_cast<int32_t>(i)});
    return bindings;
}

const std::vector<PipelineEntry>& pipelineTable() {
    using enum BindingKind;
    // Built on the first call; C++ runs a function-local static's initialisation only once, even
    // with concurrent callers.
    static const std::vector<PipelineEntry> entries{
        {"flow.luma", {UniformBuffer, Sampler, SampledImage, StorageImage}},
        {"flow.down", {Sampler, SampledImage, StorageImage}},
        {"flow.search", {Sampler, SampledImage, SampledImage, SampledImage, StorageImage}},
        {"flow.search.wide", {Sampler, SampledImage, SampledImage, SampledImage, StorageImage}},
        {"flow.prop", {Sampler, SampledImage, SampledImage, SampledImage, StorageImage}},
        {"flow.smooth", {Sampler, SampledImage, StorageImage}},
        {"flow.refine", {Sampler, SampledImage, SampledImage, SampledImage, StorageImage}},
        {"flow.interp",
         {UniformBuffer, Sampler, SampledImage, SampledImage, SampledImage, SampledImage,
          SampledImage, SampledImage, SampledImage, SampledImage, SampledImage, StorageImage}},
        {"flow.still",
         {UniformBuffer, Sampler, SampledImage, SampledImage, SampledImage, StorageImage}},
    };
    return entries;
}

}  // namespace quorvane::motion
