/*
 * Layer entry point for swapchain destruction. forwardVoid receives the device, a selector that
 * picks the record's vkDestroySwapchainKHR, and the game's arguments.
 */
#include "layer/swapchain_entry.h"

#include "layer/forwarding.h"

namespace kestrelune::layer {

void VKAPI_CALL vkDestroySwapchainKHR(VkDevice device, VkSwapchainKHR swapchain,
                                      const VkAllocationCallbacks* allocator) {
    forwardVoid(
        "vkDestroySwapchainKHR", device,
        [](const DeviceRecord& r) { return r.vkDestroySwapchainKHR; }, swapchain, allocator);
}

}  // namespace kestrelune::layer
