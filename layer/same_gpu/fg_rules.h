// The same-GPU frame generator's decisions as plain functions: which copy a
// format needs, how many generated frames a real frame shows, which
// timeline values release everything at teardown and what a frame does
// with the game's depth.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <optional>
#include <string>

#include "layer/depth/depth_choice.h"
#include "layer/pacing/frame_pacer.h"
#include "layer/present_results.h"

namespace kestrelune::layer {

// Any format but the 8-bit RGBA/BGRA ones: the engine then works in 16-bit
// float and every copy between swapchain and engine is a converting blit.
bool isHdrFormat(VkFormat format);

// Real frames are copied out of swapchain images and generated frames into
// them, so the swapchain needs both transfer bits.
bool hasTransferUsage(VkImageUsageFlags usage);

// The layout a copy uses for an image that is in `current`.
VkImageLayout copyLayout(VkImageLayout current, bool source);

// Generated frames shown before real frame `frameIndex`. The first real
// frame has no earlier frame of its own: the engine's older input is still
// the cleared image, so anything interpolated would fade in from black.
std::uint32_t generatedToShow(std::uint64_t frameIndex, std::uint32_t scheduled);

// Timeline values that satisfy every wait of the first `frames` real frames,
// on either device.
struct FinalTimelines {
    std::uint64_t progress = 0;
    std::uint64_t consumed = 0;
};
FinalTimelines finalTimelines(std::uint64_t frames, std::uint32_t generatedFrames);

// What one frame does with the game's depth while depth tracking is on.
struct DepthFrame {
    bool copy = false;       // the chosen depth image is copied into the engine
    std::uint32_t mode = 0;  // the engine's depth mode: 0 none, 1 standard Z, 2 reversed Z
    // The log text when what was reported last changes ("depth buffer ...").
    std::optional<std::string> report;
    bool reported = false;  // the found state the log shows after this frame
};
// `depth16State`: -1 not checked, 0 the GPU cannot convert 16-bit depth, 1 it
// can. A context built without depth gets mode 0 whatever was found.
DepthFrame depthFrame(const DepthImageChoice& choice, std::int32_t depth16State,
                      bool contextHasDepth, bool reported);

// The aspects a barrier on the game's depth image covers: a combined
// depth-stencil image changes layout in both at once.
VkImageAspectFlags depthBarrierAspects(std::uint32_t format);

}  // namespace kestrelune::layer
