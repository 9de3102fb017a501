#include "engine/pipelines.h"

namespace quorvane::motion {

std::vector<Binding> bindingsFromKinds(const uint8_t* kinds, size_t count) {
    std::vector<Binding> bindings;
    bindings.reserve(count);
    for (size_t i = 0; i < count; ++i)
        bindings.push_back({static_cast<BindingKind>(kinds[i]), static_cast<int32_t>(i)});
    return bindings;
}

const std::vector<PipelineEntry>& pipelineTable() {
    static const std::vector<PipelineEntry> entries{
        {"flow.luma", {0, 1, 2, 3}},        {"flow.down", {1, 2, 3}},
        {"flow.search", {1, 2, 2, 2, 3}},   {"flow.search.wide", {1, 2, 2, 2, 3}},
        {"flow.prop", {1, 2, 2, 2, 3}},     {"flow.smooth", {1, 2, 3}},
        {"flow.refine", {1, 2, 2, 2, 3}},   {"flow.interp", {0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3}},
        {"flow.still", {0, 1, 2, 2, 2, 3}},
    };
    return entries;
}

}  // namespace quorvane::motion
