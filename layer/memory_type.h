// The memory type for images the layer creates on the game's device.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>

namespace kestrelune::layer {

// The lowest type allowed by `memoryTypeBits` that is device-local, else the
// lowest allowed one whatever its flags; throws "no memory type for image"
// when none is allowed.
std::uint32_t memoryTypeForImage(VkPhysicalDevice physicalDevice,
                                 PFN_vkGetPhysicalDeviceMemoryProperties getMemoryProperties,
                                 std::uint32_t memoryTypeBits);

}  // namespace kestrelune::layer
