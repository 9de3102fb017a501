/*
 * Answers a swapchain image query from a list the layer holds, with the driver's two-call count
 * convention.
 */
#include "layer/swapchain/image_list.h"

#include <algorithm>

namespace kestrelune::layer {

VkResult answerFromList(std::span<const VkImage> list, std::uint32_t* count, VkImage* images) {
    const auto size = static_cast<std::uint32_t>(list.size());
    if (!images) {
        *count = size;
        return VK_SUCCESS;
    }
    // With count 2 and a list of 3, two handles are copied, count becomes 2, and VK_INCOMPLETE is
    // returned.
    const std::uint32_t copied = std::min(*count, size);
    std::copy_n(list.begin(), copied, images);
    *count = copied;
    return copied < size ? VK_INCOMPLETE : VK_SUCCESS;
}

}  // namespace kestrelune::layer
