// The two recording and submission steps every game-side copy of the frame
// generator goes through: one image copy with its layout changes, and one
// batch on the game's queue through the next layer.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "layer/game_device.h"

namespace kestrelune::layer {

struct CopyEnd {
    VkImage image = VK_NULL_HANDLE;
    VkImageLayout current = VK_IMAGE_LAYOUT_UNDEFINED;
    VkImageLayout final = VK_IMAGE_LAYOUT_UNDEFINED;
};

// Resets and records `commands`: source and target into their copy layouts,
// the whole `extent` copied (blitted when `hdr`, as the formats differ then),
// both into their final layouts, then `extra` when given. `finalRead` makes
// the target's result visible to memory reads. Throws "record copy".
void recordCopy(const GameDevice& game, bool hdr, VkExtent2D extent, VkCommandBuffer commands,
                const CopyEnd& source, const CopyEnd& target, bool finalRead,
                const std::function<void(VkCommandBuffer)>& extra);

// One batch on `queue`: waits at all stages, timeline values alongside (0 for
// a binary semaphore), `commands` when not null, `fence` when not null.
// Throws VulkanError with `step`.
void submit(const GameDevice& game, VkQueue queue, VkCommandBuffer commands,
            const std::vector<VkSemaphore>& waits, const std::vector<std::uint64_t>& waitValues,
            const std::vector<VkSemaphore>& signals, const std::vector<std::uint64_t>& signalValues,
            VkFence fence, const char* step = "queue submit");

}  // namespace kestrelune::layer
