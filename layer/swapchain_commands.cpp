/*
 * Hands each swapchain-level command to forwardResult or forwardVoid. Every call passes the
 * command's name, the device, a lambda that picks the DeviceRecord's function pointer for that
 * command, and the game's arguments in their own order. The first VkResult given to forwardResult
 * is VK_ERROR_DEVICE_LOST throughout, while the second is VK_SUCCESS for status, present waits and
 * image release and VK_ERROR_EXTENSION_NOT_PRESENT for the rest.
 */
#include "layer/swapchain_entry.h"

#include "layer/forwarding.h"

namespace kestrelune::layer {

VkResult VKAPI_CALL vkGetSwapchainImagesKHR(VkDevice device, VkSwapchainKHR swapchain,
                                            uint32_t* count, VkImage* images) {
    // The pointer chosen is forwardGetSwapchainImagesKHR, not a field named after the command as
    // with the other commands here.
    return forwardResult(
        "vkGetSwapchainImagesKHR", device, VK_ERROR_DEVICE_LOST, VK_ERROR_EXTENSION_NOT_PRESENT,
        [](const DeviceRecord& r) { return r.forwardGetSwapchainImagesKHR; }, swapchain, count,
        images);
}

VkResult VKAPI_CALL vkAcquireNextImageKHR(VkDevice device, VkSwapchainKHR swapchain,
                                          uint64_t timeout, VkSemaphore semaphore, VkFence fence,
                                          uint32_t* imageIndex) {
    // Arguments follow the getter in the command's own order, since they are handed on to the
    // chosen pointer as given.
    return forwardResult(
        "vkAcquireNextImageKHR", device, VK_ERROR_DEVICE_LOST, VK_ERROR_EXTENSION_NOT_PRESENT,
        [](const DeviceRecord& r) { return r.vkAcquireNextImageKHR; }, swapchain, timeout,
        semaphore, fence, imageIndex);
}

VkResult VKAPI_CALL vkAcquireNextImage2KHR(VkDevice device,
                                           const VkAcquireNextImageInfoKHR* acquireInfo,
                                           uint32_t* imageIndex) {
    // acquireInfo carries the swapchain, so only the info and the index pointer follow the getter.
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
    // presentId and timeout go on unchanged after the swapchain.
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
    // size is passed on as the game gave it; nothing here adjusts the queue size.
    return forwardResult(
        "vkSetSwapchainPresentTimingQueueSizeEXT", device, VK_ERROR_DEVICE_LOST,
        VK_ERROR_EXTENSION_NOT_PRESENT,
        [](const DeviceRecord& r) { return r.vkSetSwapchainPresentTimingQueueSizeEXT; }, swapchain,
        size);
}

VkResult VKAPI_CALL vkGetSwapchainTimingPropertiesEXT(VkDevice device, VkSwapchainKHR swapchain,
                                                      VkSwapchainTimingPropertiesEXT* properties,
                                                      uint64_t* counter) {
    // properties and counter are output pointers, passed on for the chosen pointer to fill.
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
    // There is no swapchain argument: it is named inside timingInfo, which is handed on as the
    // game built it.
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
    // count and timings form the usual two-call query, so a null timings pointer passed through
    // asks only for the count.
    return forwardResult(
        "vkGetPastPresentationTimingGOOGLE", device, VK_ERROR_DEVICE_LOST,
        VK_ERROR_EXTENSION_NOT_PRESENT,
        [](const DeviceRecord& r) { return r.vkGetPastPresentationTimingGOOGLE; }, swapchain, count,
        timings);
}

VkResult VKAPI_CALL vkGetSwapchainCounterEXT(VkDevice device, VkSwapchainKHR swapchain,
                                             VkSurfaceCounterFlagBitsEXT counter, uint64_t* value) {
    // counter selects one surface counter, and the chosen pointer writes its value to *value.
    return forwardResult(
        "vkGetSwapchainCounterEXT", device, VK_ERROR_DEVICE_LOST, VK_ERROR_EXTENSION_NOT_PRESENT,
        [](const DeviceRecord& r) { return r.vkGetSwapchainCounterEXT; }, swapchain, counter,
        value);
}

VkResult VKAPI_CALL
vkReleaseSwapchainImagesEXT(VkDevice device, const VkReleaseSwapchainImagesInfoEXT* releaseInfo) {
    // The released images and their swapchain are named in releaseInfo, handed on untouched.
    return forwardResult(
        "vkReleaseSwapchainImagesEXT", device, VK_ERROR_DEVICE_LOST, VK_SUCCESS,
        [](const DeviceRecord& r) { return r.vkReleaseSwapchainImagesEXT; }, releaseInfo);
}

void VKAPI_CALL vkSetHdrMetadataEXT(VkDevice device, uint32_t swapchainCount,
                                    const VkSwapchainKHR* swapchains,
                                    const VkHdrMetadataEXT* metadata) {
    // forwardVoid takes no result values, since the command returns none.
    forwardVoid(
        "vkSetHdrMetadataEXT", device, [](const DeviceRecord& r) { return r.vkSetHdrMetadataEXT; },
        swapchainCount, swapchains, metadata);
}

}  // namespace kestrelune::layer
