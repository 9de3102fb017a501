// Reading what a physical device offers from the next layer, for the device
// plan (layer/device_plan.h). The only part of the plan that calls Vulkan.
#pragma once

#include <vulkan/vulkan_core.h>

#include "layer/device_plan.h"
#include "layer/instance_api.h"

namespace kestrelune::layer {

// The facts of `physicalDevice` through the next layer's lookup on the game's
// `instance`, whose version and extensions `api` describes: a query promoted
// after that version is made by its extension name. Feature records are read
// only where the device offers what declares them. `queryable` stays false
// when a lookup the facts need is not answered.
DeviceFacts readDeviceFacts(VkPhysicalDevice physicalDevice,
                            PFN_vkGetInstanceProcAddr nextGetInstanceProcAddr, VkInstance instance,
                            const InstanceApi& api);

}  // namespace kestrelune::layer
