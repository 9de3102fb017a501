// The game-side recording steps both directions of the copy share.
#pragma once

#include <vulkan/vulkan_core.h>

#include "engine/vk_struct.h"
#include "engine/vulkan_error.h"
#include "layer/game_device.h"

namespace kestrelune::layer::dual {

// One tightly packed frame at `offset` of the shared buffer.
inline VkBufferImageCopy wholeImageAt(VkDeviceSize offset, VkExtent2D extent) {
    // Mip level 0 and one array layer from layer 0; the zero row length and image height of the
    // value-initialised region mean the buffer rows are packed tightly to the extent.
    VkBufferImageCopy region{};
    region.bufferOffset = offset;
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {extent.width, extent.height, 1};
    return region;
}

// Resetting before beginning lets the same command buffer be re-recorded every frame; each result
// goes to check together with `step`.
inline void beginOneTime(const GameDevice& game, VkCommandBuffer commands, const char* step) {
    quorvane::motion::check(game.vkResetCommandBuffer(commands, 0), step);
    auto begin = quorvane::motion::vkStruct<VkCommandBufferBeginInfo>(
        VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    quorvane::motion::check(game.vkBeginCommandBuffer(commands, &begin), step);
}

inline VkMemoryBarrier memoryBarrier(VkAccessFlags from, VkAccessFlags to) {
    auto barrier = quorvane::motion::vkStruct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
    barrier.srcAccessMask = from;
    barrier.dstAccessMask = to;
    return barrier;
}

}  // namespace kestrelune::layer::dual
