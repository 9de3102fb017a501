// Decisions of a frame context that need no GPU: option checks, uniform
// layout, texel sizes and how a context left half way is released.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <optional>
#include <string>

#include "engine/context_types.h"

namespace quorvane::motion {

// Validates and adjusts a copy: "generated frames must be 1..7", "frame too
// small"; flow scale clamped to 0.25 ... 1.0; format 0 resolved.
ContextOptions resolveContextOptions(ContextOptions options);

// What a GPU allows for frames of one size: the longest side of a 2D image
// and how many workgroups one dispatch may have along x and y.
struct FrameLimits {
    uint32_t maxImageDimension2D = 0;
    uint32_t maxWorkGroupsX = 0;
    uint32_t maxWorkGroupsY = 0;
};

// Throws "<gpu> can't use frame size WxH for frame generation (...)" when a
// frame image or a frame-sized dispatch would exceed them.
void checkFrameLimits(const std::string& gpuName, const ContextOptions& options,
                      const FrameLimits& limits);

// Smallest multiple of the alignment that holds one PassUniforms block.
uint64_t uniformStride(uint64_t alignment);

constexpr uint32_t kUniformSlots = 64;

PassUniforms passUniformsFor(const ContextOptions& options, float t);

// Bytes per texel of the formats the engine creates or reads back; 0 for any
// other format.
uint32_t bytesPerTexel(VkFormat format);

// What to host-signal so that the work of a context whose uploader or
// consumer stopped can finish: the input of the first unfinished frame, or
// the consumption its generated frames wait for. Empty when nothing blocks,
// and when a submission still pending (an upload that is only late) will
// signal the input itself: a timeline value may be signalled only once.
struct Unblock {
    std::optional<uint64_t> progress;
    std::optional<uint64_t> consumed;
};
Unblock unblockStep(uint64_t progressValue, uint64_t consumedValue, uint64_t submitted,
                    uint32_t generatedFrames, std::optional<uint64_t> pendingProgressSignal);

}  // namespace quorvane::motion
