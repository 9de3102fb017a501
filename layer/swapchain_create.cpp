/*
 * Layer entry point for swapchain creation. forwardResult receives the call's name, the device,
 * two error codes for it to use, a selector that picks the device record's vkCreateSwapchainKHR,
 * and the game's arguments.
 */
#include "layer/swapchain_entry.h"

#include "layer/forwarding.h"

namespace kestrelune::layer {

VkResult VKAPI_CALL vkCreateSwapchainKHR(VkDevice device,
                                         const VkSwapchainCreateInfoKHR* createInfo,
                                         const VkAllocationCallbacks* allocator,
                                         VkSwapchainKHR* swapchain) {
    return forwardResult(
        "vkCreateSwapchainKHR", device, VK_ERROR_INITIALIZATION_FAILED,
        VK_ERROR_EXTENSION_NOT_PRESENT,
        [](const DeviceRecord& r) { return r.vkCreateSwapchainKHR; }, createInfo, allocator,
        swapchain);
}

}  // namespace kestrelune::layer
