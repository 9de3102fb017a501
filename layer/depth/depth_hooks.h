// The game's commands the depth tracking watches, answered by the layer only
// while KESTRELUNE_DEPTH is set. Each passes the command on to the next layer
// whatever the tracking makes of it; a device without a tracker is served
// like any other.
#pragma once

#include <vulkan/vulkan_core.h>

namespace kestrelune::layer {

// May add usage to a depth candidate, and retries with the game's own info if the driver refuses
// the changed request.
VkResult VKAPI_CALL vkCreateImage(VkDevice device, const VkImageCreateInfo* createInfo,
                                  const VkAllocationCallbacks* allocator, VkImage* image);
// Drops the image from the tracker before the next layer frees it.
void VKAPI_CALL vkDestroyImage(VkDevice device, VkImage image,
                               const VkAllocationCallbacks* allocator);
// Records which image the new view shows.
VkResult VKAPI_CALL vkCreateImageView(VkDevice device, const VkImageViewCreateInfo* createInfo,
                                      const VkAllocationCallbacks* allocator, VkImageView* view);
void VKAPI_CALL vkDestroyImageView(VkDevice device, VkImageView view,
                                   const VkAllocationCallbacks* allocator);
// Registers the new pass with the depth attachment that depthAttachmentOf finds among its
// descriptions.
VkResult VKAPI_CALL vkCreateRenderPass(VkDevice device, const VkRenderPassCreateInfo* createInfo,
                                       const VkAllocationCallbacks* allocator,
                                       VkRenderPass* renderPass);
// Same as vkCreateRenderPass, over the second form of attachment descriptions.
VkResult VKAPI_CALL vkCreateRenderPass2(VkDevice device, const VkRenderPassCreateInfo2* createInfo,
                                        const VkAllocationCallbacks* allocator,
                                        VkRenderPass* renderPass);
// Forgets the pass before the next layer destroys it.
void VKAPI_CALL vkDestroyRenderPass(VkDevice device, VkRenderPass renderPass,
                                    const VkAllocationCallbacks* allocator);
// Records the framebuffer's views unless it is imageless or has no attachment list.
VkResult VKAPI_CALL vkCreateFramebuffer(VkDevice device, const VkFramebufferCreateInfo* createInfo,
                                        const VkAllocationCallbacks* allocator,
                                        VkFramebuffer* framebuffer);
// Forgets the framebuffer before the next layer destroys it.
void VKAPI_CALL vkDestroyFramebuffer(VkDevice device, VkFramebuffer framebuffer,
                                     const VkAllocationCallbacks* allocator);
// Reports the begin to the tracker before recording it.
void VKAPI_CALL vkCmdBeginRenderPass(VkCommandBuffer commandBuffer,
                                     const VkRenderPassBeginInfo* beginInfo,
                                     VkSubpassContents contents);
// Same as vkCmdBeginRenderPass; the subpass info is only passed on.
void VKAPI_CALL vkCmdBeginRenderPass2(VkCommandBuffer commandBuffer,
                                      const VkRenderPassBeginInfo* beginInfo,
                                      const VkSubpassBeginInfo* subpassBeginInfo);
// Reports the rendering info to the tracker before recording it.
void VKAPI_CALL vkCmdBeginRendering(VkCommandBuffer commandBuffer,
                                    const VkRenderingInfo* renderingInfo);
// Only the image barriers reach the tracker.
void VKAPI_CALL vkCmdPipelineBarrier(
    VkCommandBuffer commandBuffer, VkPipelineStageFlags srcStageMask,
    VkPipelineStageFlags dstStageMask, VkDependencyFlags dependencyFlags,
    uint32_t memoryBarrierCount, const VkMemoryBarrier* memoryBarriers,
    uint32_t bufferMemoryBarrierCount, const VkBufferMemoryBarrier* bufferMemoryBarriers,
    uint32_t imageMemoryBarrierCount, const VkImageMemoryBarrier* imageMemoryBarriers);
// The dependency info's image barriers reach the tracker; the rest is only passed on.
void VKAPI_CALL vkCmdPipelineBarrier2(VkCommandBuffer commandBuffer,
                                      const VkDependencyInfo* dependencyInfo);

}  // namespace kestrelune::layer
