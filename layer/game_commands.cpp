/*
 * Builds the layer's own command pools and primary command buffers on the game's device through
 * the next layer's functions, throws VulkanError through check on a failed result, and hands each
 * new buffer to the loader when the device has a hook for it.
 */
#include "layer/game_commands.h"

#include "engine/vk_struct.h"
#include "engine/vulkan_error.h"

namespace kestrelune::layer {

using quorvane::motion::check;
using quorvane::motion::vkStruct;

VkCommandPool createGameCommandPool(const GameDevice& game, std::uint32_t queueFamily) {
    auto info = vkStruct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    // Resettable buffers can each be recorded again on their own, without resetting the whole
    // pool.
    info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    info.queueFamilyIndex = queueFamily;
    VkCommandPool pool = VK_NULL_HANDLE;
    check(game.vkCreateCommandPool(game.device, &info, nullptr, &pool), "command pool");
    return pool;
}

std::vector<VkCommandBuffer> allocateGameCommandBuffers(const GameDevice& game, VkCommandPool pool,
                                                        std::uint32_t count, const char* step) {
    std::vector<VkCommandBuffer> buffers(count, VK_NULL_HANDLE);
    // A count of zero returns an empty vector without calling the driver, since Vulkan requires at
    // least one buffer per allocation.
    if (count == 0) return buffers;
    auto request =
        vkStruct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    request.commandPool = pool;
    request.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    request.commandBufferCount = count;
    check(game.vkAllocateCommandBuffers(game.device, &request, buffers.data()), step);
    // Without the loader's callback, the buffers are returned as allocated.
    if (game.setDeviceLoaderData)
        for (VkCommandBuffer buffer : buffers)
            game.setDeviceLoaderData(game.device, buffer);
    return buffers;
}

}  // namespace kestrelune::layer
