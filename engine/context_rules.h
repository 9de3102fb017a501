// Decisions of a frame context that need no GPU: option checks, uniform
// layout, texel sizes and how a context left half way is released.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <optional>

#include "engine/context_types.h"

namespace quorvane::motion {

// Validates and adjusts a copy: "generated frames must be 1..7", "frame too
// small"; flow scale clamped to 0.25 ... 1.0; format 0 resolved.
ContextOptions resolveContextOptions(ContextOptions options);

// Smallest multiple of the alignment that holds one PassUniforms block.
uint64_t uniformStride(uint64_t alignment);

constexpr uint32_t kUniformSlots = 64;

PassUniforms passUniformsFor(const ContextOptions& options, float t);

// Bytes per texel of the formats the engine creates or reads back; 0 for any
// other format.
uint32_t bytesPerTexel(VkFormat format);

// What to host-signal so that the work of a context whose uploader or
// consumer stopped can finish: the input of the first unfinished frame, or
// the consumption its generated frames wait for. Empty when nothing blocks.
struct Unblock {
    std::optional<uint64_t> progress;
    std::optional<uint64_t> consumed;
};
Unblock unblockStep(uint64_t progressValue, uint64_t consumedValue, uint64_t submitted,
                    uint32_t generatedFrames);

}  // namespace quorvane::motion
