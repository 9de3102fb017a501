/*
 * Decides whether one tracked depth image may be chosen: same size as the swapchain, copyable
 * depth format, known layout.
 */
#include "layer/depth/depth_choice.h"

#include "layer/depth/depth_rules.h"

namespace kestrelune::layer {

bool depthImageEligible(const DepthImageInfo& info, VkExtent2D extent) {
    return info.width == extent.width && info.height == extent.height &&
           isCopyableDepthFormat(info.format) && info.layout != 0;
}

}  // namespace kestrelune::layer
