// One layout change of an image the layer copies from or into: the first
// mip level and array layer, queue family ownership left as it is.
#pragma once

#include <vulkan/vulkan_core.h>

namespace kestrelune::layer {

inline VkImageMemoryBarrier imageBarrier(VkImage image, VkImageAspectFlags aspects,
                                         VkImageLayout from, VkImageLayout to,
                                         VkAccessFlags fromAccess, VkAccessFlags toAccess) {
    VkImageMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.srcAccessMask = fromAccess;
    barrier.dstAccessMask = toAccess;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {aspects, 0, 1, 0, 1};
    return barrier;
}

// The same for a colour image.
inline VkImageMemoryBarrier imageBarrier(VkImage image, VkImageLayout from, VkImageLayout to,
                                         VkAccessFlags fromAccess, VkAccessFlags toAccess) {
    return imageBarrier(image, VK_IMAGE_ASPECT_COLOR_BIT, from, to, fromAccess, toAccess);
}

}  // namespace kestrelune::layer
