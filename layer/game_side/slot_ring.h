// The slots of the real frames in flight on the game's device, taken in
// turn, with the command pool their command buffers come from. The pool
// belongs to the queue family the game presents from: a present from
// another family gets a new one, once the GPU is done with the old buffers.
#pragma once

#include <vulkan/vulkan_core.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "layer/game_commands.h"
#include "layer/game_device.h"
#include "layer/game_side/game_slot.h"

namespace kestrelune::layer {

// Gives the slot a command buffer of `pool` for the real frame's copy and
// one per generated frame; throws VulkanError ("command buffer").
void allocateSlotCommands(const GameDevice& game, VkCommandPool pool, GameSlot& slot,
                          std::uint32_t generatedFrames);

// `Slot` is a GameSlot, or a generator's own slot built on one.
template <typename Slot, std::size_t Count>
class SlotRing {
    static_assert(std::is_base_of_v<GameSlot, Slot>);

public:
    // The slot of real frame n: it comes back Count frames later.
    Slot& operator[](std::uint64_t n) { return slots[n % Count]; }

    auto begin() { return slots.begin(); }
    auto end() { return slots.end(); }
    auto begin() const { return slots.begin(); }
    auto end() const { return slots.end(); }

    // The pool on `queueFamily` and the slots' command buffers, unless they
    // are there already. The pool of another family goes first, after
    // `waitForSlots()` lets the GPU finish with its buffers; when that
    // throws, the old pool stays.
    template <typename WaitForSlots>
    void prepareCommandPool(const GameDevice& game, std::uint32_t queueFamily,
                            std::uint32_t generatedFrames, WaitForSlots&& waitForSlots) {
        if (commandPool && poolFamily == queueFamily) return;
        if (commandPool) {
            waitForSlots();
            destroyCommandPool(game);
        }
        commandPool = createGameCommandPool(game, queueFamily);
        poolFamily = queueFamily;
        for (Slot& slot : slots)
            allocateSlotCommands(game, commandPool, slot, generatedFrames);
    }

    // Destroys the pool, and the slots' command buffers with it.
    void destroyCommandPool(const GameDevice& game) noexcept {
        if (commandPool) game.vkDestroyCommandPool(game.device, commandPool, nullptr);
        leaveCommandPool();
    }

    // Lets go of a pool whose buffers the GPU may still use: it is left in
    // place rather than freed under it.
    void leaveCommandPool() noexcept {
        commandPool = VK_NULL_HANDLE;
        poolFamily = kNoFamily;
        for (Slot& slot : slots) {
            slot.copyCommands = VK_NULL_HANDLE;
            slot.generatedCommands.clear();
        }
    }

private:
    static constexpr std::uint32_t kNoFamily = 0xFFFFFFFF;

    std::array<Slot, Count> slots{};
    VkCommandPool commandPool = VK_NULL_HANDLE;
    std::uint32_t poolFamily = kNoFamily;
};

}  // namespace kestrelune::layer
