// The layer's swapchain commands: creation and destruction, the present
// hook and the swapchain-level commands a game may send for a swapchain the
// layer answers itself.
#pragma once

#include <vulkan/vulkan_core.h>

#include "common/present_timing_decls.h"

namespace kestrelune::layer {

// Same signature as the Vulkan command, so the layer can hand out this function in its place; the
// new handle is written to *swapchain.
VkResult VKAPI_CALL vkCreateSwapchainKHR(VkDevice device,
                                         const VkSwapchainCreateInfoKHR* createInfo,
                                         const VkAllocationCallbacks* allocator,
                                         VkSwapchainKHR* swapchain);
// Removes the swapchain's stats and records under the registry lock. A swapchain the layer answers
// itself ends there; otherwise its generator, upscaler and recorder are destroyed with no lock
// held, and only then is the record's destroy called.
void VKAPI_CALL vkDestroySwapchainKHR(VkDevice device, VkSwapchainKHR swapchain,
                                      const VkAllocationCallbacks* allocator);
// Each present of the game passes through here, with its swapchains and image indices inside
// presentInfo.
VkResult VKAPI_CALL vkQueuePresentKHR(VkQueue queue, const VkPresentInfoKHR* presentInfo);
// Standard two-call query: a null images pointer asks only for the count.
VkResult VKAPI_CALL vkGetSwapchainImagesKHR(VkDevice device, VkSwapchainKHR swapchain,
                                            uint32_t* count, VkImage* images);
// The caller's semaphore and fence are handed on with the call; timeout is in nanoseconds.
VkResult VKAPI_CALL vkAcquireNextImageKHR(VkDevice device, VkSwapchainKHR swapchain,
                                          uint64_t timeout, VkSemaphore semaphore, VkFence fence,
                                          uint32_t* imageIndex);
// Takes its swapchain inside acquireInfo rather than as an argument.
VkResult VKAPI_CALL vkAcquireNextImage2KHR(VkDevice device,
                                           const VkAcquireNextImageInfoKHR* acquireInfo,
                                           uint32_t* imageIndex);
VkResult VKAPI_CALL vkGetSwapchainStatusKHR(VkDevice device, VkSwapchainKHR swapchain);
VkResult VKAPI_CALL vkWaitForPresentKHR(VkDevice device, VkSwapchainKHR swapchain,
                                        uint64_t presentId, uint64_t timeout);
VkResult VKAPI_CALL vkWaitForPresent2KHR(VkDevice device, VkSwapchainKHR swapchain,
                                         const VkPresentWait2InfoKHR* waitInfo);
VkResult VKAPI_CALL vkSetSwapchainPresentTimingQueueSizeEXT(VkDevice device,
                                                            VkSwapchainKHR swapchain,
                                                            uint32_t size);
VkResult VKAPI_CALL vkGetSwapchainTimingPropertiesEXT(VkDevice device, VkSwapchainKHR swapchain,
                                                      VkSwapchainTimingPropertiesEXT* properties,
                                                      uint64_t* counter);
VkResult VKAPI_CALL vkGetSwapchainTimeDomainPropertiesEXT(
    VkDevice device, VkSwapchainKHR swapchain, VkSwapchainTimeDomainPropertiesEXT* properties,
    uint64_t* counter);
// Like vkReleaseSwapchainImagesEXT, names its swapchain only inside the info struct.
VkResult VKAPI_CALL
vkGetPastPresentationTimingEXT(VkDevice device, const VkPastPresentationTimingInfoEXT* timingInfo,
                               VkPastPresentationTimingPropertiesEXT* timingProperties);
VkResult VKAPI_CALL vkGetRefreshCycleDurationGOOGLE(VkDevice device, VkSwapchainKHR swapchain,
                                                    VkRefreshCycleDurationGOOGLE* properties);
VkResult VKAPI_CALL vkGetPastPresentationTimingGOOGLE(VkDevice device, VkSwapchainKHR swapchain,
                                                      uint32_t* count,
                                                      VkPastPresentationTimingGOOGLE* timings);
// counter names a single surface counter bit, and its value is written to *value.
VkResult VKAPI_CALL vkGetSwapchainCounterEXT(VkDevice device, VkSwapchainKHR swapchain,
                                             VkSurfaceCounterFlagBitsEXT counter, uint64_t* value);
VkResult VKAPI_CALL vkReleaseSwapchainImagesEXT(VkDevice device,
                                                const VkReleaseSwapchainImagesInfoEXT* releaseInfo);
// Applies one metadata entry to each of the swapchainCount swapchains; it returns nothing, so
// there is no result to report.
void VKAPI_CALL vkSetHdrMetadataEXT(VkDevice device, uint32_t swapchainCount,
                                    const VkSwapchainKHR* swapchains,
                                    const VkHdrMetadataEXT* metadata);

}  // namespace kestrelune::layer
