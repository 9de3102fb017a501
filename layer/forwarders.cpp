#include "layer/forwarders.h"

#include <mutex>

#include "layer/guard.h"
#include "layer/registries.h"

namespace kestrelune::layer {

namespace {

// Forwards a command that returns a result: `unknown` for a handle of a
// device the layer does not know, `missing` when the next layer lacks it.
template <class Handle, class Pick, class... Args>
VkResult forwardResult(const char* entry, Handle handle, VkResult unknown, VkResult missing,
                       Pick pick, Args... args) {
    return guardedResult(entry, unknown, [&] {
        DeviceRecord* record = findDevice(handle);
        if (!record) return unknown;
        auto next = pick(*record);
        if (!next) return missing;
        return next(handle, args...);
    });
}

// Forwards a command without a result; nothing happens for an unknown
// device or a next layer without it.
template <class Handle, class Pick, class... Args>
void forwardVoid(const char* entry, Handle handle, Pick pick, Args... args) {
    guardedVoid(entry, [&] {
        DeviceRecord* record = findDevice(handle);
        if (!record) return;
        if (auto next = pick(*record)) next(handle, args...);
    });
}

template <class Pick, class... Args>
VkResult forwardSurface(const char* entry, VkPhysicalDevice physicalDevice, Pick pick,
                        Args... args) {
    return guardedResult(entry, VK_ERROR_INITIALIZATION_FAILED, [&] {
        InstanceRecord* record = findInstanceOfPhysicalDevice(physicalDevice);
        if (!record) return VK_ERROR_INITIALIZATION_FAILED;
        auto next = pick(*record);
        if (!next) return VK_ERROR_EXTENSION_NOT_PRESENT;
        return next(physicalDevice, args...);
    });
}

}  // namespace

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

void VKAPI_CALL vkDestroySwapchainKHR(VkDevice device, VkSwapchainKHR swapchain,
                                      const VkAllocationCallbacks* allocator) {
    forwardVoid(
        "vkDestroySwapchainKHR", device,
        [](const DeviceRecord& r) { return r.vkDestroySwapchainKHR; }, swapchain, allocator);
}

VkResult VKAPI_CALL vkQueuePresentKHR(VkQueue queue, const VkPresentInfoKHR* presentInfo) {
    return guardedResult("vkQueuePresentKHR", VK_ERROR_DEVICE_LOST, [&] {
        DeviceRecord* record = findDevice(queue);
        if (!record) return VK_ERROR_DEVICE_LOST;
        if (!record->vkQueuePresentKHR) return VK_ERROR_EXTENSION_NOT_PRESENT;
        std::lock_guard lock(queueMutex(queue));
        return record->vkQueuePresentKHR(queue, presentInfo);
    });
}

VkResult VKAPI_CALL vkGetSwapchainImagesKHR(VkDevice device, VkSwapchainKHR swapchain,
                                            uint32_t* count, VkImage* images) {
    return forwardResult(
        "vkGetSwapchainImagesKHR", device, VK_ERROR_DEVICE_LOST, VK_ERROR_EXTENSION_NOT_PRESENT,
        [](const DeviceRecord& r) { return r.forwardGetSwapchainImagesKHR; }, swapchain, count,
        images);
}

VkResult VKAPI_CALL vkAcquireNextImageKHR(VkDevice device, VkSwapchainKHR swapchain,
                                          uint64_t timeout, VkSemaphore semaphore, VkFence fence,
                                          uint32_t* imageIndex) {
    return forwardResult(
        "vkAcquireNextImageKHR", device, VK_ERROR_DEVICE_LOST, VK_ERROR_EXTENSION_NOT_PRESENT,
        [](const DeviceRecord& r) { return r.vkAcquireNextImageKHR; }, swapchain, timeout,
        semaphore, fence, imageIndex);
}

VkResult VKAPI_CALL vkAcquireNextImage2KHR(VkDevice device,
                                           const VkAcquireNextImageInfoKHR* acquireInfo,
                                           uint32_t* imageIndex) {
    return forwardResult(
        "vkAcquireNextImage2KHR", device, VK_ERROR_DEVICE_LOST, VK_ERROR_EXTENSION_NOT_PRESENT,
        [](const DeviceRecord& r) { return r.vkAcquireNextImage2KHR; }, acquireInfo, imageIndex);
}

VkResult VKAPI_CALL vkGetSwapchainStatusKHR(VkDevice device, VkSwapchainKHR swapchain) {
    return forwardResult(
        "vkGetSwapchainStatusKHR", device, VK_ERROR_DEVICE_LOST, VK_SUCCESS,
        [](const DeviceRecord& r) { return r.vkGetSwapchainStatusKHR; }, swapchain);
}

VkResult VKAPI_CALL vkWaitForPresentKHR(VkDevice device, VkSwapchainKHR swapchain,
                                        uint64_t presentId, uint64_t timeout) {
    return forwardResult(
        "vkWaitForPresentKHR", device, VK_ERROR_DEVICE_LOST, VK_SUCCESS,
        [](const DeviceRecord& r) { return r.vkWaitForPresentKHR; }, swapchain, presentId, timeout);
}

VkResult VKAPI_CALL vkWaitForPresent2KHR(VkDevice device, VkSwapchainKHR swapchain,
                                         const VkPresentWait2InfoKHR* waitInfo) {
    return forwardResult(
        "vkWaitForPresent2KHR", device, VK_ERROR_DEVICE_LOST, VK_SUCCESS,
        [](const DeviceRecord& r) { return r.vkWaitForPresent2KHR; }, swapchain, waitInfo);
}

VkResult VKAPI_CALL vkSetSwapchainPresentTimingQueueSizeEXT(VkDevice device,
                                                            VkSwapchainKHR swapchain,
                                                            uint32_t size) {
    return forwardResult(
        "vkSetSwapchainPresentTimingQueueSizeEXT", device, VK_ERROR_DEVICE_LOST,
        VK_ERROR_EXTENSION_NOT_PRESENT,
        [](const DeviceRecord& r) { return r.vkSetSwapchainPresentTimingQueueSizeEXT; }, swapchain,
        size);
}

VkResult VKAPI_CALL vkGetSwapchainTimingPropertiesEXT(VkDevice device, VkSwapchainKHR swapchain,
                                                      VkSwapchainTimingPropertiesEXT* properties,
                                                      uint64_t* counter) {
    return forwardResult(
        "vkGetSwapchainTimingPropertiesEXT", device, VK_ERROR_DEVICE_LOST,
        VK_ERROR_EXTENSION_NOT_PRESENT,
        [](const DeviceRecord& r) { return r.vkGetSwapchainTimingPropertiesEXT; }, swapchain,
        properties, counter);
}

VkResult VKAPI_CALL vkGetSwapchainTimeDomainPropertiesEXT(
    VkDevice device, VkSwapchainKHR swapchain, VkSwapchainTimeDomainPropertiesEXT* properties,
    uint64_t* counter) {
    return forwardResult(
        "vkGetSwapchainTimeDomainPropertiesEXT", device, VK_ERROR_DEVICE_LOST,
        VK_ERROR_EXTENSION_NOT_PRESENT,
        [](const DeviceRecord& r) { return r.vkGetSwapchainTimeDomainPropertiesEXT; }, swapchain,
        properties, counter);
}

VkResult VKAPI_CALL
vkGetPastPresentationTimingEXT(VkDevice device, const VkPastPresentationTimingInfoEXT* timingInfo,
                               VkPastPresentationTimingPropertiesEXT* timingProperties) {
    return forwardResult(
        "vkGetPastPresentationTimingEXT", device, VK_ERROR_DEVICE_LOST,
        VK_ERROR_EXTENSION_NOT_PRESENT,
        [](const DeviceRecord& r) { return r.vkGetPastPresentationTimingEXT; }, timingInfo,
        timingProperties);
}

VkResult VKAPI_CALL vkGetRefreshCycleDurationGOOGLE(VkDevice device, VkSwapchainKHR swapchain,
                                                    VkRefreshCycleDurationGOOGLE* properties) {
    return forwardResult(
        "vkGetRefreshCycleDurationGOOGLE", device, VK_ERROR_DEVICE_LOST,
        VK_ERROR_EXTENSION_NOT_PRESENT,
        [](const DeviceRecord& r) { return r.vkGetRefreshCycleDurationGOOGLE; }, swapchain,
        properties);
}

VkResult VKAPI_CALL vkGetPastPresentationTimingGOOGLE(VkDevice device, VkSwapchainKHR swapchain,
                                                      uint32_t* count,
                                                      VkPastPresentationTimingGOOGLE* timings) {
    return forwardResult(
        "vkGetPastPresentationTimingGOOGLE", device, VK_ERROR_DEVICE_LOST,
        VK_ERROR_EXTENSION_NOT_PRESENT,
        [](const DeviceRecord& r) { return r.vkGetPastPresentationTimingGOOGLE; }, swapchain, count,
        timings);
}

VkResult VKAPI_CALL vkGetSwapchainCounterEXT(VkDevice device, VkSwapchainKHR swapchain,
                                             VkSurfaceCounterFlagBitsEXT counter, uint64_t* value) {
    return forwardResult(
        "vkGetSwapchainCounterEXT", device, VK_ERROR_DEVICE_LOST, VK_ERROR_EXTENSION_NOT_PRESENT,
        [](const DeviceRecord& r) { return r.vkGetSwapchainCounterEXT; }, swapchain, counter,
        value);
}

VkResult VKAPI_CALL
vkReleaseSwapchainImagesEXT(VkDevice device, const VkReleaseSwapchainImagesInfoEXT* releaseInfo) {
    return forwardResult(
        "vkReleaseSwapchainImagesEXT", device, VK_ERROR_DEVICE_LOST, VK_SUCCESS,
        [](const DeviceRecord& r) { return r.vkReleaseSwapchainImagesEXT; }, releaseInfo);
}

void VKAPI_CALL vkSetHdrMetadataEXT(VkDevice device, uint32_t swapchainCount,
                                    const VkSwapchainKHR* swapchains,
                                    const VkHdrMetadataEXT* metadata) {
    forwardVoid(
        "vkSetHdrMetadataEXT", device, [](const DeviceRecord& r) { return r.vkSetHdrMetadataEXT; },
        swapchainCount, swapchains, metadata);
}

VkResult VKAPI_CALL vkGetPhysicalDeviceSurfaceCapabilitiesKHR(
    VkPhysicalDevice physicalDevice, VkSurfaceKHR surface, VkSurfaceCapabilitiesKHR* capabilities) {
    return forwardSurface(
        "vkGetPhysicalDeviceSurfaceCapabilitiesKHR", physicalDevice,
        [](const InstanceRecord& r) { return r.vkGetPhysicalDeviceSurfaceCapabilitiesKHR; },
        surface, capabilities);
}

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
    return forwardResult(
        "vkCreateImage", device, VK_ERROR_INITIALIZATION_FAILED, VK_ERROR_EXTENSION_NOT_PRESENT,
        [](const DeviceRecord& r) { return r.vkCreateImage; }, createInfo, allocator, image);
}

void VKAPI_CALL vkDestroyImage(VkDevice device, VkImage image,
                               const VkAllocationCallbacks* allocator) {
    forwardVoid(
        "vkDestroyImage", device, [](const DeviceRecord& r) { return r.vkDestroyImage; }, image,
        allocator);
}

VkResult VKAPI_CALL vkCreateImageView(VkDevice device, const VkImageViewCreateInfo* createInfo,
                                      const VkAllocationCallbacks* allocator, VkImageView* view) {
    return forwardResult(
        "vkCreateImageView", device, VK_ERROR_INITIALIZATION_FAILED, VK_ERROR_EXTENSION_NOT_PRESENT,
        [](const DeviceRecord& r) { return r.vkCreateImageView; }, createInfo, allocator, view);
}

void VKAPI_CALL vkDestroyImageView(VkDevice device, VkImageView view,
                                   const VkAllocationCallbacks* allocator) {
    forwardVoid(
        "vkDestroyImageView", device, [](const DeviceRecord& r) { return r.vkDestroyImageView; },
        view, allocator);
}

VkResult VKAPI_CALL vkCreateRenderPass(VkDevice device, const VkRenderPassCreateInfo* createInfo,
                                       const VkAllocationCallbacks* allocator,
                                       VkRenderPass* renderPass) {
    return forwardResult(
        "vkCreateRenderPass", device, VK_ERROR_INITIALIZATION_FAILED,
        VK_ERROR_EXTENSION_NOT_PRESENT, [](const DeviceRecord& r) { return r.vkCreateRenderPass; },
        createInfo, allocator, renderPass);
}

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

void VKAPI_CALL vkCmdBeginRenderPass(VkCommandBuffer commandBuffer,
                                     const VkRenderPassBeginInfo* beginInfo,
                                     VkSubpassContents contents) {
    forwardVoid(
        "vkCmdBeginRenderPass", commandBuffer,
        [](const DeviceRecord& r) { return r.vkCmdBeginRenderPass; }, beginInfo, contents);
}

void VKAPI_CALL vkCmdBeginRenderPass2(VkCommandBuffer commandBuffer,
                                      const VkRenderPassBeginInfo* beginInfo,
                                      const VkSubpassBeginInfo* subpassBeginInfo) {
    forwardVoid(
        "vkCmdBeginRenderPass2", commandBuffer,
        [](const DeviceRecord& r) { return r.vkCmdBeginRenderPass2; }, beginInfo, subpassBeginInfo);
}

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
    forwardVoid(
        "vkCmdPipelineBarrier", commandBuffer,
        [](const DeviceRecord& r) { return r.vkCmdPipelineBarrier; }, srcStageMask, dstStageMask,
        dependencyFlags, memoryBarrierCount, memoryBarriers, bufferMemoryBarrierCount,
        bufferMemoryBarriers, imageMemoryBarrierCount, imageMemoryBarriers);
}

void VKAPI_CALL vkCmdPipelineBarrier2(VkCommandBuffer commandBuffer,
                                      const VkDependencyInfo* dependencyInfo) {
    forwardVoid(
        "vkCmdPipelineBarrier2", commandBuffer,
        [](const DeviceRecord& r) { return r.vkCmdPipelineBarrier2; }, dependencyInfo);
}

}  // namespace kestrelune::layer
