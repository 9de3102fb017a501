/*
 * Copies the next layer's device functions into the game's device, and keeps present timing only
 * when all three of its functions exist.
 */
#include "layer/game_device.h"

namespace kestrelune::layer {

void takeDeviceFunctions(GameDevice& game, const DeviceDispatch& next) {
    // Assigning through the base overwrites only the functions; the handles and flags of the
    // game's device stay.
    static_cast<DeviceDispatch&>(game) = next;
    if (!game.vkSetSwapchainPresentTimingQueueSizeEXT || !game.vkGetSwapchainTimingPropertiesEXT ||
        !game.vkGetPastPresentationTimingEXT)
        game.presentTiming = false;
    if (game.presentTiming) return;
    game.vkSetSwapchainPresentTimingQueueSizeEXT = nullptr;
    game.vkGetSwapchainTimingPropertiesEXT = nullptr;
    game.vkGetPastPresentationTimingEXT = nullptr;
}

}  // namespace kestrelune::layer
