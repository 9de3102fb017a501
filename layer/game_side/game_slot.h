// The game-side objects of one real frame in flight, alike for both
// generators that show generated frames on the game's swapchain: the copy of
// the real frame, one copy and present per generated frame, and the fence
// that says when the slot may be recorded again.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <vector>

#include "layer/game_device.h"

namespace kestrelune::layer {

struct GameSlot {
    VkCommandBuffer copyCommands = VK_NULL_HANDLE;   // the real frame out of its image
    VkSemaphore copyDone = VK_NULL_HANDLE;           // the real frame's present waits on it
    std::vector<VkCommandBuffer> generatedCommands;  // one copy per generated frame
    std::vector<VkSemaphore> acquireSemaphores;      // binary, one per generated frame
    std::vector<VkSemaphore> presentSemaphores;      // binary, one per generated frame
    // Signals once the slot's fenced work is done: the same-GPU generator
    // fences a frame's last submission, the dual-GPU one the real frame's copy.
    VkFence fence = VK_NULL_HANDLE;
    bool inUse = false;  // `fence` is pending or signalled and not yet reset
};

// An unsignalled fence on the game's device; throws VulkanError ("fence").
VkFence createGameFence(const GameDevice& game);

// The semaphores and the (unsignalled) fence of a slot for G generated
// frames; throws VulkanError ("semaphore", "fence"). What was made before a
// failure stays in the slot for destroySlotObjects.
void createSlotObjects(const GameDevice& game, GameSlot& slot, std::uint32_t generatedFrames);

// Destroys the semaphores and the fence and empties these members. The
// command buffers go with their pool.
void destroySlotObjects(const GameDevice& game, GameSlot& slot);

// Waits for `fence`, one second at a time, at most `seconds` times; true
// once it has signalled. False leaves what it fences as it is: command
// buffers and semaphores may still be in use by the GPU.
bool waitForFence(const GameDevice& game, VkFence fence, std::uint32_t seconds);

// The same for the slot's fence.
inline bool waitForSlot(const GameDevice& game, const GameSlot& slot, std::uint32_t seconds) {
    return waitForFence(game, slot.fence, seconds);
}

}  // namespace kestrelune::layer
