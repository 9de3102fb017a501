// A swapchain image for a generated frame, acquired and presented alike by
// both generators that show generated frames on the game's swapchain.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstddef>
#include <cstdint>

#include "layer/game_device.h"
#include "layer/game_side/acquire_step.h"
#include "layer/pacing/present_timing.h"

namespace kestrelune::layer {

struct GeneratedImage {
    AcquireStep step = AcquireStep::stop;
    VkResult result = VK_SUCCESS;  // the acquire's own answer
    std::uint32_t index = 0;       // the image, when `step` is copy
};

// Waits a short while for an image of `swapchain`, which signals `acquired`
// once it is free. Throws when the answer names an image beyond the
// swapchain's `imageCount`.
GeneratedImage acquireGeneratedImage(const GameDevice& game, VkSwapchainKHR swapchain,
                                     VkSemaphore acquired, std::size_t imageCount);

// Presents image `index` once `ready` (its copy) is signalled, `delay`
// seconds after the previous present when above 0.
VkResult presentGeneratedImage(PresentTiming& timing, VkQueue queue, PFN_vkQueuePresentKHR next,
                               double delay, VkSwapchainKHR swapchain, VkSemaphore ready,
                               std::uint32_t index);

}  // namespace kestrelune::layer
