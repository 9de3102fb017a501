// The surface capabilities a game sees. While its process is hooked and its
// profile scales, the current extent is the reduced render size, so a game
// that sizes its swapchain from it renders small and the layer scales each
// frame to the window. The layer's own queries go to the next layer directly.
#pragma once

#include <vulkan/vulkan_core.h>

namespace kestrelune::layer {

VkResult VKAPI_CALL vkGetPhysicalDeviceSurfaceCapabilitiesKHR(
    VkPhysicalDevice physicalDevice, VkSurfaceKHR surface, VkSurfaceCapabilitiesKHR* capabilities);
// Adjusts the capabilities embedded in `capabilities` alike; chained
// structures are the next layer's answer, untouched.
VkResult VKAPI_CALL vkGetPhysicalDeviceSurfaceCapabilities2KHR(
    VkPhysicalDevice physicalDevice, const VkPhysicalDeviceSurfaceInfo2KHR* surfaceInfo,
    VkSurfaceCapabilities2KHR* capabilities);

}  // namespace kestrelune::layer
