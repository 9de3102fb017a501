// Command pools and buffers the layer makes on the game's device for its own
// copies: one place that remembers to introduce each buffer to the loader.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <vector>

#include "layer/game_device.h"

namespace kestrelune::layer {

// A pool on `queueFamily` whose buffers are reset one by one when they are
// recorded again. Throws VulkanError "command pool".
VkCommandPool createGameCommandPool(const GameDevice& game, std::uint32_t queueFamily);

// `count` primary command buffers of `pool`. Command buffers are
// dispatchable, so the loader learns each one before the layers below see
// it. Throws VulkanError with `step` when the allocation fails.
std::vector<VkCommandBuffer> allocateGameCommandBuffers(const GameDevice& game, VkCommandPool pool,
                                                        std::uint32_t count, const char* step);

}  // namespace kestrelune::layer
