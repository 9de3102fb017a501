// How the layer lists swapchain images it hands out itself (a remote
// swapchain's virtual images, an upscaler's render images), with the same
// count and short-array rules as a driver.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <span>

namespace kestrelune::layer {

// With a null `images` writes the list's size to `count`. Otherwise copies
// as many handles as both the caller's array and the list hold, writes that
// number to `count`, and returns VK_INCOMPLETE when the list held more.
VkResult answerFromList(std::span<const VkImage> list, std::uint32_t* count, VkImage* images);

}  // namespace kestrelune::layer
