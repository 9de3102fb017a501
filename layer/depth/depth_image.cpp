#include "layer/depth/depth_image.h"

#include "layer/depth/depth_tracker.h"
#include "layer/registries.h"

namespace kestrelune::layer {

DepthImageChoice findDepthImage(VkDevice device, VkExtent2D extent) {
    DeviceRecord* record = findDevice(device);
    // The tracker lives as long as the device, which the caller is using.
    if (!record || !record->depthTracker) return {};
    return record->depthTracker->choose(extent);
}

}  // namespace kestrelune::layer
