// The game-side objects of one real frame in flight. A slot comes back to a
// present eight frames later, once its fence says the GPU is done with it.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "layer/game_device.h"

namespace kestrelune::layer {

struct FrameSlot {
    VkCommandBuffer copyCommands = VK_NULL_HANDLE;   // the real frame into the engine
    VkSemaphore copyDone = VK_NULL_HANDLE;           // the real frame's present waits on it
    std::vector<VkCommandBuffer> generatedCommands;  // one copy per generated frame
    std::vector<VkSemaphore> acquireSemaphores;      // binary, one per generated frame
    std::vector<VkSemaphore> presentSemaphores;      // binary, one per generated frame
    VkFence fence = VK_NULL_HANDLE;  // the slot's last submission of a frame finished
    bool inUse = false;              // `fence` is pending or signalled and not yet reset
};

constexpr std::size_t kFrameSlotCount = 8;

// The semaphores and the (unsignalled) fence of a slot for G generated
// frames; throws VulkanError ("semaphore", "fence"). What was made before a
// failure stays in the slot for destroySlotObjects.
void createSlotObjects(const GameDevice& game, FrameSlot& slot, std::uint32_t generatedFrames);

// Destroys the semaphores and the fence and empties the slot. The command
// buffers go with their pool.
void destroySlotObjects(const GameDevice& game, FrameSlot& slot);

// Waits for the slot's fence, one second at a time, at most `seconds` times;
// true once it has signalled. False leaves the slot as it is: its command
// buffers and semaphores may still be in use by the GPU.
bool waitForSlot(const GameDevice& game, const FrameSlot& slot, std::uint32_t seconds);

}  // namespace kestrelune::layer
