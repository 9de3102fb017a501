/*
 * Creates, destroys and waits on a game slot's semaphores and fence through the next layer's
 * functions, throwing VulkanError through check when a creation fails.
 */
#include "layer/game_side/game_slot.h"

#include "engine/vk_struct.h"
#include "engine/vulkan_error.h"

namespace kestrelune::layer {

using quorvane::motion::check;
using quorvane::motion::vkStruct;

namespace {

// One second in nanoseconds, the timeout of each single wait in waitForFence.
constexpr std::uint64_t kSecondNs = 1'000'000'000;

VkSemaphore binarySemaphore(const GameDevice& game) {
    auto info = vkStruct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
    VkSemaphore semaphore = VK_NULL_HANDLE;
    check(game.vkCreateSemaphore(game.device, &info, nullptr, &semaphore), "semaphore");
    return semaphore;
}

}  // namespace

VkFence createGameFence(const GameDevice& game) {
    auto info = vkStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    VkFence fence = VK_NULL_HANDLE;
    check(game.vkCreateFence(game.device, &info, nullptr, &fence), "fence");
    return fence;
}

// The order is copyDone, then a pair per generated frame, then the fence; 2 generated frames give
// five semaphores and one fence, and a throw leaves those made so far in the slot.
void createSlotObjects(const GameDevice& game, GameSlot& slot, std::uint32_t generatedFrames) {
    slot.copyDone = binarySemaphore(game);
    for (std::uint32_t i = 0; i < generatedFrames; ++i) {
        slot.acquireSemaphores.push_back(binarySemaphore(game));
        slot.presentSemaphores.push_back(binarySemaphore(game));
    }
    slot.fence = createGameFence(game);
}

void destroySlotObjects(const GameDevice& game, GameSlot& slot) {
    // Null handles, left by a creation that threw partway, are skipped.
    auto destroy = [&](VkSemaphore semaphore) {
        if (semaphore) game.vkDestroySemaphore(game.device, semaphore, nullptr);
    };
    destroy(slot.copyDone);
    for (VkSemaphore semaphore : slot.acquireSemaphores)
        destroy(semaphore);
    for (VkSemaphore semaphore : slot.presentSemaphores)
        destroy(semaphore);
    if (slot.fence) game.vkDestroyFence(game.device, slot.fence, nullptr);
    // A fresh GameSlot also nulls the command buffer handles and clears inUse, though those
    // buffers are not freed here.
    slot = GameSlot{};
}

bool waitForFence(const GameDevice& game, VkFence fence, std::uint32_t seconds) {
    // With seconds 3, a pending fence gets up to three one-second waits; an error ends the loop at
    // once with false, and seconds 0 returns false without waiting.
    for (std::uint32_t i = 0; i < seconds; ++i) {
        const VkResult result = game.vkWaitForFences(game.device, 1, &fence, VK_TRUE, kSecondNs);
        if (result == VK_SUCCESS) return true;
        if (result != VK_TIMEOUT) return false;
    }
    return false;
}

}  // namespace kestrelune::layer
