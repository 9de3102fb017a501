// The depth image of the frame a swapchain presents, for the layer's own
// users of the game's depth (frame generation, clip recording).
#pragma once

#include <vulkan/vulkan_core.h>

#include "layer/depth/depth_choice.h"

namespace kestrelune::layer {

// The choice of the device's depth tracker (see DepthTracker::choose);
// nothing found without tracking or for a device the layer does not know.
// Takes registryMutex for the lookup: call it without holding that lock.
DepthImageChoice findDepthImage(VkDevice device, VkExtent2D extent);

}  // namespace kestrelune::layer
