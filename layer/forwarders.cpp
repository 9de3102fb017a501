/*
 * Passes the surface-capability queries and the depth-tracking commands on to the next layer's
 * entry points. Each call gives a helper the command's name, the handle its record is found by, a
 * lambda that picks the next layer's pointer from that record, and the command's remaining
 * arguments in Vulkan order. Commands that return VkResult also name two fallback codes; the void
 * commands and the surface queries name none.
 */
#include "layer/forwarders.h"

#include "layer/forwarding.h"

namespace kestrelune::layer {

VkResult VKAPI_CALL vkGetPhysicalDeviceSurfaceCapabilitiesKHR(
    VkPhysicalDevice physicalDevice, VkSurfaceKHR surface, VkSurfaceCapabilitiesKHR* capabilities) {
    // The physical device leads to an InstanceRecord, because surface queries are instance-level
    // commands.
    return forwardSurface(
        "vkGetPhysicalDeviceSurfaceCapabilitiesKHR", physicalDevice,
        [](const InstanceRecord& r) { return r.vkGetPhysicalDeviceSurfaceCapabilitiesKHR; },
        surface, capabilities);
}

// The 2 form names the surface inside surfaceInfo, and both structs may carry pNext chains that
// pass through unchanged.
VkResult VKAPI_CALL vkGetPhysicalDeviceSurfaceCapabilities2KHR(
    VkPhysicalDevice physicalDevice, const VkPhysicalDeviceSurfaceInfo2KHR* surfaceInfo,
    VkSurfaceCapabilities2KHR* capabilities) {
    return forwardSurface(
        "vkGetPhysicalDeviceSurfaceCapabilities2KHR", physicalDevice,
        [](const InstanceRecord& r) { return r.vkGetPhysicalDeviceSurfaceCapabilities2KHR; },
        surfaceInfo, capabilities);
}

// Depth tracking: the creating commands answer VK_ERROR_INITIALIZATION_FAILED
// for a device the layer does not know.

VkResult VKAPI_CALL vkCreateImage(VkDevice device, const VkImageCreateInfo* createInfo,
                                  const VkAllocationCallbacks* allocator, VkImage* image) {
    // VK_ERROR_EXTENSION_NOT_PRESENT is the second code, given when the next layer has no
    // vkCreateImage; the image output is the caller's pointer.
    return forwardResult(
        "vkCreateImage", device, VK_ERROR_INITIALIZATION_FAILED, VK_ERROR_EXTENSION_NOT_PRESENT,
        [](const DeviceRecord& r) { return r.vkCreateImage; }, createInfo, allocator, image);
}

// Void commands take no fallback codes, because the caller has no result through which a failure
// could show.
void VKAPI_CALL vkDestroyImage(VkDevice device, VkImage image,
                               const VkAllocationCallbacks* allocator) {
    forwardVoid(
        "vkDestroyImage", device, [](const DeviceRecord& r) { return r.vkDestroyImage; }, image,
        allocator);
}

// Uses the same pair of codes as vkCreateImage: the first for an unknown device, the second for a
// missing command.
VkResult VKAPI_CALL vkCreateImageView(VkDevice device, const VkImageViewCreateInfo* createInfo,
                                      const VkAllocationCallbacks* allocator, VkImageView* view) {
    return forwardResult(
        "vkCreateImageView", device, VK_ERROR_INITIALIZATION_FAILED, VK_ERROR_EXTENSION_NOT_PRESENT,
        [](const DeviceRecord& r) { return r.vkCreateImageView; }, createInfo, allocator, view);
}

// The view is forwarded as given; nothing here tells whether it came through vkCreateImageView
// above.
void VKAPI_CALL vkDestroyImageView(VkDevice device, VkImageView view,
                                   const VkAllocationCallbacks* allocator) {
    forwardVoid(
        "vkDestroyImageView", device, [](const DeviceRecord& r) { return r.vkDestroyImageView; },
        view, allocator);
}

VkResult VKAPI_CALL vkCreateRenderPass(VkDevice device, const VkRenderPassCreateInfo* createInfo,
                                       const VkAllocationCallbacks* allocator,
                                       VkRenderPass* renderPass) {
    // The fallback codes match those of the other creating commands, so every missing handle or
    // pointer looks alike to the game.
    return forwardResult(
        "vkCreateRenderPass", device, VK_ERROR_INITIALIZATION_FAILED,
        VK_ERROR_EXTENSION_NOT_PRESENT, [](const DeviceRecord& r) { return r.vkCreateRenderPass; },
        createInfo, allocator, renderPass);
}

// Read from its own slot in the record, separate from vkCreateRenderPass, so either may be present
// without the other.
VkResult VKAPI_CALL vkCreateRenderPass2(VkDevice device, const VkRenderPassCreateInfo2* createInfo,
                                        const VkAllocationCallbacks* allocator,
                                        VkRenderPass* renderPass) {
    return forwardResult(
        "vkCreateRenderPass2", device, VK_ERROR_INITIALIZATION_FAILED,
        VK_ERROR_EXTENSION_NOT_PRESENT, [](const DeviceRecord& r) { return r.vkCreateRenderPass2; },
        createInfo, allocator, renderPass);
}

void VKAPI_CALL vkDestroyRenderPass(VkDevice device, VkRenderPass renderPass,
                                    const VkAllocationCallbacks* allocator) {
    forwardVoid(
        "vkDestroyRenderPass", device, [](const DeviceRecord& r) { return r.vkDestroyRenderPass; },
        renderPass, allocator);
}

// A framebuffer refers to image views by handle, so it goes through the same device record as the
// views.
VkResult VKAPI_CALL vkCreateFramebuffer(VkDevice device, const VkFramebufferCreateInfo* createInfo,
                                        const VkAllocationCallbacks* allocator,
                                        VkFramebuffer* framebuffer) {
    return forwardResult(
        "vkCreateFramebuffer", device, VK_ERROR_INITIALIZATION_FAILED,
        VK_ERROR_EXTENSION_NOT_PRESENT, [](const DeviceRecord& r) { return r.vkCreateFramebuffer; },
        createInfo, allocator, framebuffer);
}

void VKAPI_CALL vkDestroyFramebuffer(VkDevice device, VkFramebuffer framebuffer,
                                     const VkAllocationCallbacks* allocator) {
    forwardVoid(
        "vkDestroyFramebuffer", device,
        [](const DeviceRecord& r) { return r.vkDestroyFramebuffer; }, framebuffer, allocator);
}

// Command-buffer commands hand a VkCommandBuffer to forwardVoid, and the lambda still reads a
// DeviceRecord, so the helper resolves a command buffer to its device's record.
void VKAPI_CALL vkCmdBeginRenderPass(VkCommandBuffer commandBuffer,
                                     const VkRenderPassBeginInfo* beginInfo,
                                     VkSubpassContents contents) {
    forwardVoid(
        "vkCmdBeginRenderPass", commandBuffer,
        [](const DeviceRecord& r) { return r.vkCmdBeginRenderPass; }, beginInfo, contents);
}

// The begin info is the same struct as in vkCmdBeginRenderPass; the contents value moves into
// subpassBeginInfo.
void VKAPI_CALL vkCmdBeginRenderPass2(VkCommandBuffer commandBuffer,
                                      const VkRenderPassBeginInfo* beginInfo,
                                      const VkSubpassBeginInfo* subpassBeginInfo) {
    forwardVoid(
        "vkCmdBeginRenderPass2", commandBuffer,
        [](const DeviceRecord& r) { return r.vkCmdBeginRenderPass2; }, beginInfo, subpassBeginInfo);
}

// Dynamic rendering names its attachments in renderingInfo, without any render pass or framebuffer
// object.
void VKAPI_CALL vkCmdBeginRendering(VkCommandBuffer commandBuffer,
                                    const VkRenderingInfo* renderingInfo) {
    forwardVoid(
        "vkCmdBeginRendering", commandBuffer,
        [](const DeviceRecord& r) { return r.vkCmdBeginRendering; }, renderingInfo);
}

void VKAPI_CALL vkCmdPipelineBarrier(
    VkCommandBuffer commandBuffer, VkPipelineStageFlags srcStageMask,
    VkPipelineStageFlags dstStageMask, VkDependencyFlags dependencyFlags,
    uint32_t memoryBarrierCount, const VkMemoryBarrier* memoryBarriers,
    uint32_t bufferMemoryBarrierCount, const VkBufferMemoryBarrier* bufferMemoryBarriers,
    uint32_t imageMemoryBarrierCount, const VkImageMemoryBarrier* imageMemoryBarriers) {
    // The three count and pointer pairs are forwarded in Vulkan's order, so each count stays
    // beside its own array.
    forwardVoid(
        "vkCmdPipelineBarrier", commandBuffer,
        [](const DeviceRecord& r) { return r.vkCmdPipelineBarrier; }, srcStageMask, dstStageMask,
        dependencyFlags, memoryBarrierCount, memoryBarriers, bufferMemoryBarrierCount,
        bufferMemoryBarriers, imageMemoryBarrierCount, imageMemoryBarriers);
}

void VKAPI_CALL vkCmdPipelineBarrier2(VkCommandBuffer commandBuffer,
                                      const VkDependencyInfo* dependencyInfo) {
    // The synchronization2 form carries every barrier inside the one dependencyInfo.
    forwardVoid(
        "vkCmdPipelineBarrier2", commandBuffer,
        [](const DeviceRecord& r) { return r.vkCmdPipelineBarrier2; }, dependencyInfo);
}

}  // namespace kestrelune::layer
