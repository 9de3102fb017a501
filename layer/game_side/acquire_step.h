// What the answer to the acquire of a swapchain image for a generated frame
// means, alike for both generators that show generated frames on the game's
// swapchain.
#pragma once

#include <vulkan/vulkan_core.h>

namespace kestrelune::layer {

enum class AcquireStep {
    copy,  // an image is ours: the generated frame is copied into it
    skip,  // no image came in time: the generated frame is left out
    stop,  // the swapchain failed: no more generated frames this present, and
           // the result may matter to the game
};
AcquireStep acquireStep(VkResult result);

}  // namespace kestrelune::layer
