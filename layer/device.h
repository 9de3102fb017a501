// Device creation through the layer (with the frame-sharing extensions
// added where the device offers them) and device destruction.
#pragma once

#include <vulkan/vulkan_core.h>

namespace kestrelune::layer {

VkResult VKAPI_CALL vkCreateDevice(VkPhysicalDevice physicalDevice,
                                   const VkDeviceCreateInfo* createInfo,
                                   const VkAllocationCallbacks* allocator, VkDevice* device);
void VKAPI_CALL vkDestroyDevice(VkDevice device, const VkAllocationCallbacks* allocator);

}  // namespace kestrelune::layer
