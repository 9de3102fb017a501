// Instance creation and destruction through the layer, and the two
// physical-device property queries that carry the GPU identity override.
#pragma once

#include <vulkan/vulkan_core.h>

namespace kestrelune::layer {

// The engine names its own instance so; the layer passes such an instance
// through untouched, however the layer came to be enabled in it.
inline constexpr const char* kEngineApplicationName = "Kestrelune frame generation";
inline constexpr const char* kEngineEngineName = "Kestrelune";

bool isEngineInstance(const VkInstanceCreateInfo& createInfo);

VkResult VKAPI_CALL vkCreateInstance(const VkInstanceCreateInfo* createInfo,
                                     const VkAllocationCallbacks* allocator, VkInstance* instance);
void VKAPI_CALL vkDestroyInstance(VkInstance instance, const VkAllocationCallbacks* allocator);
void VKAPI_CALL vkGetPhysicalDeviceProperties(VkPhysicalDevice physicalDevice,
                                              VkPhysicalDeviceProperties* properties);
void VKAPI_CALL vkGetPhysicalDeviceProperties2(VkPhysicalDevice physicalDevice,
                                               VkPhysicalDeviceProperties2* properties);

// The next layer's instance-level command for an instance the layer
// created, or null.
PFN_vkVoidFunction VKAPI_CALL nextInstanceProcAddr(VkInstance instance, const char* name);

}  // namespace kestrelune::layer
