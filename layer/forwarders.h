// Commands of the name table whose own handling arrives with the swapchain
// machinery and the depth tracking. Until then each passes the call to the
// next layer unchanged, with the result codes those commands give for an
// unknown handle or a next layer without the command.
#pragma once

#include <vulkan/vulkan_core.h>

#include "common/present_timing_decls.h"

namespace kestrelune::layer {

// Swapchains and presentation.
VkResult VKAPI_CALL vkCreateSwapchainKHR(VkDevice device,
                                         const VkSwapchainCreateInfoKHR* createInfo,
                                         const VkAllocationCallbacks* allocator,
                                         VkSwapchainKHR* swapchain);
// Vulkan allows VK_NULL_HANDLE here, and the allocator must match the one given at creation.
void VKAPI_CALL vkDestroySwapchainKHR(VkDevice device, VkSwapchainKHR swapchain,
                                      const VkAllocationCallbacks* allocator);
// Dispatched by a queue rather than a device; presentInfo may name several swapchains, each with
// its own image index.
VkResult VKAPI_CALL vkQueuePresentKHR(VkQueue queue, const VkPresentInfoKHR* presentInfo);
// Two-call form: with images null, *count receives the total; otherwise at most *count handles are
// written, and VK_INCOMPLETE means more remain.
VkResult VKAPI_CALL vkGetSwapchainImagesKHR(VkDevice device, VkSwapchainKHR swapchain,
                                            uint32_t* count, VkImage* images);
// The timeout is in nanoseconds; the semaphore, the fence or both are signalled once the acquired
// image is ready.
VkResult VKAPI_CALL vkAcquireNextImageKHR(VkDevice device, VkSwapchainKHR swapchain,
                                          uint64_t timeout, VkSemaphore semaphore, VkFence fence,
                                          uint32_t* imageIndex);
// The swapchain, timeout, semaphore, fence and device mask travel together in acquireInfo.
VkResult VKAPI_CALL vkAcquireNextImage2KHR(VkDevice device,
                                           const VkAcquireNextImageInfoKHR* acquireInfo,
                                           uint32_t* imageIndex);
// The answer is the result code alone, such as VK_SUBOPTIMAL_KHR or VK_ERROR_OUT_OF_DATE_KHR.
VkResult VKAPI_CALL vkGetSwapchainStatusKHR(VkDevice device, VkSwapchainKHR swapchain);
// Waits for the present that carried presentId, or for at most timeout nanoseconds.
VkResult VKAPI_CALL vkWaitForPresentKHR(VkDevice device, VkSwapchainKHR swapchain,
                                        uint64_t presentId, uint64_t timeout);
// The present_id2 form; the id and the timeout travel in waitInfo.
VkResult VKAPI_CALL vkWaitForPresent2KHR(VkDevice device, VkSwapchainKHR swapchain,
                                         const VkPresentWait2InfoKHR* waitInfo);
// Commands of VK_EXT_present_timing follow, through the swapchain they name.
VkResult VKAPI_CALL vkSetSwapchainPresentTimingQueueSizeEXT(VkDevice device,
                                                            VkSwapchainKHR swapchain,
                                                            uint32_t size);
// Fills properties and writes counter through the caller's pointer.
VkResult VKAPI_CALL vkGetSwapchainTimingPropertiesEXT(VkDevice device, VkSwapchainKHR swapchain,
                                                      VkSwapchainTimingPropertiesEXT* properties,
                                                      uint64_t* counter);
// Same output shape as vkGetSwapchainTimingPropertiesEXT, for time domains.
VkResult VKAPI_CALL vkGetSwapchainTimeDomainPropertiesEXT(
    VkDevice device, VkSwapchainKHR swapchain, VkSwapchainTimeDomainPropertiesEXT* properties,
    uint64_t* counter);
// The swapchain is named inside timingInfo rather than passed on its own.
VkResult VKAPI_CALL
vkGetPastPresentationTimingEXT(VkDevice device, const VkPastPresentationTimingInfoEXT* timingInfo,
                               VkPastPresentationTimingPropertiesEXT* timingProperties);
// VK_GOOGLE_display_timing; the refresh duration is in nanoseconds.
VkResult VKAPI_CALL vkGetRefreshCycleDurationGOOGLE(VkDevice device, VkSwapchainKHR swapchain,
                                                    VkRefreshCycleDurationGOOGLE* properties);
// Uses the same two-call count form as vkGetSwapchainImagesKHR, with VK_INCOMPLETE when more
// timings remain.
VkResult VKAPI_CALL vkGetPastPresentationTimingGOOGLE(VkDevice device, VkSwapchainKHR swapchain,
                                                      uint32_t* count,
                                                      VkPastPresentationTimingGOOGLE* timings);
// counter names a single surface counter bit, and its value is written to *value.
VkResult VKAPI_CALL vkGetSwapchainCounterEXT(VkDevice device, VkSwapchainKHR swapchain,
                                             VkSurfaceCounterFlagBitsEXT counter, uint64_t* value);
// Gives back acquired images that were never presented, listed in releaseInfo.
VkResult VKAPI_CALL vkReleaseSwapchainImagesEXT(VkDevice device,
                                                const VkReleaseSwapchainImagesInfoEXT* releaseInfo);
// swapchains and metadata are parallel arrays of swapchainCount entries each.
void VKAPI_CALL vkSetHdrMetadataEXT(VkDevice device, uint32_t swapchainCount,
                                    const VkSwapchainKHR* swapchains,
                                    const VkHdrMetadataEXT* metadata);

// Surface capabilities.
VkResult VKAPI_CALL vkGetPhysicalDeviceSurfaceCapabilitiesKHR(
    VkPhysicalDevice physicalDevice, VkSurfaceKHR surface, VkSurfaceCapabilitiesKHR* capabilities);
// surfaceInfo and capabilities are extensible structs, unlike the bare surface of the older query.
VkResult VKAPI_CALL vkGetPhysicalDeviceSurfaceCapabilities2KHR(
    VkPhysicalDevice physicalDevice, const VkPhysicalDeviceSurfaceInfo2KHR* surfaceInfo,
    VkSurfaceCapabilities2KHR* capabilities);

// Depth tracking, answered only while KESTRELUNE_DEPTH is set.
VkResult VKAPI_CALL vkCreateImage(VkDevice device, const VkImageCreateInfo* createInfo,
                                  const VkAllocationCallbacks* allocator, VkImage* image);
// Vulkan accepts VK_NULL_HANDLE for the image.
void VKAPI_CALL vkDestroyImage(VkDevice device, VkImage image,
                               const VkAllocationCallbacks* allocator);
// The view's image comes from createInfo->image.
VkResult VKAPI_CALL vkCreateImageView(VkDevice device, const VkImageViewCreateInfo* createInfo,
                                      const VkAllocationCallbacks* allocator, VkImageView* view);
void VKAPI_CALL vkDestroyImageView(VkDevice device, VkImageView view,
                                   const VkAllocationCallbacks* allocator);
// Attachments and subpasses come from createInfo.
VkResult VKAPI_CALL vkCreateRenderPass(VkDevice device, const VkRenderPassCreateInfo* createInfo,
                                       const VkAllocationCallbacks* allocator,
                                       VkRenderPass* renderPass);
// The create info uses the version-2 structs, whose attachments and subpasses carry pNext chains.
VkResult VKAPI_CALL vkCreateRenderPass2(VkDevice device, const VkRenderPassCreateInfo2* createInfo,
                                        const VkAllocationCallbacks* allocator,
                                        VkRenderPass* renderPass);
// The allocator must match the one given at creation.
void VKAPI_CALL vkDestroyRenderPass(VkDevice device, VkRenderPass renderPass,
                                    const VkAllocationCallbacks* allocator);
// The attached image views come from createInfo->pAttachments.
VkResult VKAPI_CALL vkCreateFramebuffer(VkDevice device, const VkFramebufferCreateInfo* createInfo,
                                        const VkAllocationCallbacks* allocator,
                                        VkFramebuffer* framebuffer);
// Destroying the framebuffer leaves its views alive.
void VKAPI_CALL vkDestroyFramebuffer(VkDevice device, VkFramebuffer framebuffer,
                                     const VkAllocationCallbacks* allocator);
// The render pass and framebuffer are named in beginInfo.
void VKAPI_CALL vkCmdBeginRenderPass(VkCommandBuffer commandBuffer,
                                     const VkRenderPassBeginInfo* beginInfo,
                                     VkSubpassContents contents);
// Vulkan 1.2 form, also known through VK_KHR_create_renderpass2.
void VKAPI_CALL vkCmdBeginRenderPass2(VkCommandBuffer commandBuffer,
                                      const VkRenderPassBeginInfo* beginInfo,
                                      const VkSubpassBeginInfo* subpassBeginInfo);
// Dynamic rendering, core in Vulkan 1.3.
void VKAPI_CALL vkCmdBeginRendering(VkCommandBuffer commandBuffer,
                                    const VkRenderingInfo* renderingInfo);
// Each count describes the length of the pointer that follows it.
void VKAPI_CALL vkCmdPipelineBarrier(
    VkCommandBuffer commandBuffer, VkPipelineStageFlags srcStageMask,
    VkPipelineStageFlags dstStageMask, VkDependencyFlags dependencyFlags,
    uint32_t memoryBarrierCount, const VkMemoryBarrier* memoryBarriers,
    uint32_t bufferMemoryBarrierCount, const VkBufferMemoryBarrier* bufferMemoryBarriers,
    uint32_t imageMemoryBarrierCount, const VkImageMemoryBarrier* imageMemoryBarriers);
// Synchronization2 form, core in Vulkan 1.3.
void VKAPI_CALL vkCmdPipelineBarrier2(VkCommandBuffer commandBuffer,
                                      const VkDependencyInfo* dependencyInfo);

}  // namespace kestrelune::layer
