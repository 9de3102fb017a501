/*
 * Allocates one buffer more than generatedFrames in a single call; the first takes the real
 * frame's copy and the rest the generated frames', so 3 generated frames give 4 buffers.
 */
#include "layer/game_side/slot_ring.h"

namespace kestrelune::layer {

void allocateSlotCommands(const GameDevice& game, VkCommandPool pool, GameSlot& slot,
                          std::uint32_t generatedFrames) {
    std::vector<VkCommandBuffer> buffers =
        allocateGameCommandBuffers(game, pool, 1 + generatedFrames, "command buffer");
    slot.copyCommands = buffers.front();
    slot.generatedCommands.assign(buffers.begin() + 1, buffers.end());
}

}  // namespace kestrelune::layer
