/*
 * Sorts an acquire result into copy, skip or stop: suboptimal still gives a usable image, and
 * every other code stops.
 */
#include "layer/game_side/acquire_step.h"

namespace kestrelune::layer {

AcquireStep acquireStep(VkResult result) {
    switch (result) {
        case VK_SUCCESS:
        case VK_SUBOPTIMAL_KHR:
            return AcquireStep::copy;
        case VK_NOT_READY:
        case VK_TIMEOUT:
            return AcquireStep::skip;
        default:
            return AcquireStep::stop;
    }
}

}  // namespace kestrelune::layer
