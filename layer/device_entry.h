// The layer's entry points for a game's device: creation through the layer
// (with the frame-sharing extensions added where the device offers them)
// and destruction. The engine's own device is engine/device.h.
#pragma once

#include <vulkan/vulkan_core.h>

namespace kestrelune::layer {

VkResult VKAPI_CALL vkCreateDevice(VkPhysicalDevice physicalDevice,
                                   const VkDeviceCreateInfo* createInfo,
                                   const VkAllocationCallbacks* allocator, VkDevice* device);
void VKAPI_CALL vkDestroyDevice(VkDevice device, const VkAllocationCallbacks* allocator);

}  // namespace kestrelune::layer
