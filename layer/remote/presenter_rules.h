// The Presenter's choices, as plain functions over what the surface and the
// driver report, so that each can be checked without a window.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <vector>

#include "common/present_timing_decls.h"

namespace kestrelune::layer {

// The swapchain extent: the surface's current one, or `fallback` when the
// surface lets the swapchain decide (width 0xFFFFFFFF).
VkExtent2D presenterExtent(VkExtent2D current, VkExtent2D fallback);
// A minimised window: nothing can be shown until it has a size again.
bool zeroExtent(VkExtent2D extent);

// Three images when the surface allows, so that a slow present never blocks
// the next acquisition; `maxCount` 0 means no upper limit.
std::uint32_t presenterImageCount(std::uint32_t minCount, std::uint32_t maxCount);

// The game's format and colour space must be offered as a pair.
bool formatOffered(const std::vector<VkSurfaceFormatKHR>& offered, VkFormat format,
                   VkColorSpaceKHR colorSpace);

// The requested mode when listed, else FIFO, which every surface offers.
VkPresentModeKHR presenterPresentMode(const std::vector<VkPresentModeKHR>& offered,
                                      VkPresentModeKHR wanted);

// The latest present stage the surface reports: first pixel out, else
// request dequeued, else queue operations end; 0 when none of them.
std::uint32_t timingStageFor(VkPresentStageFlagsEXT queries);

// Equal sizes take a plain copy; anything else is scaled by a linear blit.
bool copiesWithoutScaling(std::uint32_t width, std::uint32_t height, VkExtent2D extent);

// The per-present timing request: feedback at `stage`, and a target
// `targetSeconds` after the previous present only when that is positive and
// the surface accepts relative targets.
VkPresentTimingInfoEXT presentTimingRequest(std::uint32_t stage, bool relativeTargets,
                                            double targetSeconds);

// The acquisition's answer: present the frame, re-create the swapchain and
// drop it, or just drop it.
enum class AcquireOutcome { Present, Recreate, Drop };
AcquireOutcome acquireOutcome(VkResult result);

// A present whose answer asks for a new swapchain.
bool presentWantsRecreate(VkResult result);
// A timed present the driver accepted, so its feedback is due.
bool presentCounts(VkResult result);

// Past-timing records are fetched in batches of this many.
constexpr std::uint32_t kTimingBatch = 16;
constexpr std::uint32_t kStagesPerTiming = 4;
// Whether the driver may hold more records after a batch.
bool pollAgain(VkResult result, std::uint32_t returned);

}  // namespace kestrelune::layer
