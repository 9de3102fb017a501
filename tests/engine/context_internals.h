// Read access to what a frame context built inside: its uniform ring, pass
// lists, recorded frame slots, query pools and the images the report shows.
// Only the tests that check how the context was put together use it.
#pragma once

#include <vulkan/vulkan.h>

#include <array>
#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/pass_graph.h"

namespace quorvane::motion {

struct ContextInternals {
    const Context& context;

    const std::vector<UniformSlot>& uniformSlots() const { return context.uniformSlots_; }
    const void* uniformMapped() const { return context.uniformMapped_; }
    const Image* zeroImage() const { return context.zeroImage_; }
    VkQueryPool timestampPool() const { return context.timestampPool_; }
    VkQueryPool profilePool() const { return context.profilePool_; }
    const std::vector<std::string>& profileLabels() const { return context.profileLabels_; }
    const std::vector<NamedImage>& namedImages() const { return context.namedImages_; }
    const std::array<std::vector<Pass>, 6>& prePasses() const { return context.prePasses_; }
    const std::array<VkCommandBuffer, 6>& prePass() const { return context.prePass_; }
    const std::array<std::vector<VkCommandBuffer>, 6>& interp() const { return context.interp_; }
    const std::array<std::vector<uint64_t>, 6>& uniformOffsets() const {
        return context.uniformOffsets_;
    }
};

}  // namespace quorvane::motion
