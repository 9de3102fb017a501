#include "layer/game_device.h"

namespace kestrelune::layer {

namespace {
template <class Fn>
void load(Fn& slot, PFN_vkGetDeviceProcAddr next, VkDevice device, const char* name) {
    slot = reinterpret_cast<Fn>(next(device, name));
}
}  // namespace

void loadGameDeviceFunctions(GameDevice& g, PFN_vkGetDeviceProcAddr next,
                             std::uint32_t apiVersion) {
    VkDevice d = g.device;
    load(g.vkCreateCommandPool, next, d, "vkCreateCommandPool");
    load(g.vkDestroyCommandPool, next, d, "vkDestroyCommandPool");
    load(g.vkAllocateCommandBuffers, next, d, "vkAllocateCommandBuffers");
    load(g.vkFreeCommandBuffers, next, d, "vkFreeCommandBuffers");
    load(g.vkBeginCommandBuffer, next, d, "vkBeginCommandBuffer");
    load(g.vkEndCommandBuffer, next, d, "vkEndCommandBuffer");
    load(g.vkResetCommandBuffer, next, d, "vkResetCommandBuffer");
    load(g.vkCmdPipelineBarrier, next, d, "vkCmdPipelineBarrier");
    load(g.vkCmdCopyImage, next, d, "vkCmdCopyImage");
    load(g.vkCmdBlitImage, next, d, "vkCmdBlitImage");
    load(g.vkQueueSubmit, next, d, "vkQueueSubmit");
    load(g.vkQueueWaitIdle, next, d, "vkQueueWaitIdle");
    load(g.vkDeviceWaitIdle, next, d, "vkDeviceWaitIdle");
    load(g.vkCreateSemaphore, next, d, "vkCreateSemaphore");
    load(g.vkDestroySemaphore, next, d, "vkDestroySemaphore");
    load(g.vkCreateImage, next, d, "vkCreateImage");
    load(g.vkDestroyImage, next, d, "vkDestroyImage");
    load(g.vkGetImageMemoryRequirements, next, d, "vkGetImageMemoryRequirements");
    load(g.vkAllocateMemory, next, d, "vkAllocateMemory");
    load(g.vkFreeMemory, next, d, "vkFreeMemory");
    load(g.vkBindImageMemory, next, d, "vkBindImageMemory");
    load(g.vkAcquireNextImageKHR, next, d, "vkAcquireNextImageKHR");
    load(g.vkGetSwapchainImagesKHR, next, d, "vkGetSwapchainImagesKHR");
    load(g.vkCreateFence, next, d, "vkCreateFence");
    load(g.vkDestroyFence, next, d, "vkDestroyFence");
    load(g.vkWaitForFences, next, d, "vkWaitForFences");
    load(g.vkResetFences, next, d, "vkResetFences");
    load(g.vkCreateImageView, next, d, "vkCreateImageView");
    load(g.vkDestroyImageView, next, d, "vkDestroyImageView");
    load(g.vkCreateSampler, next, d, "vkCreateSampler");
    load(g.vkDestroySampler, next, d, "vkDestroySampler");
    load(g.vkCreateShaderModule, next, d, "vkCreateShaderModule");
    load(g.vkDestroyShaderModule, next, d, "vkDestroyShaderModule");
    load(g.vkCreateDescriptorSetLayout, next, d, "vkCreateDescriptorSetLayout");
    load(g.vkDestroyDescriptorSetLayout, next, d, "vkDestroyDescriptorSetLayout");
    load(g.vkCreatePipelineLayout, next, d, "vkCreatePipelineLayout");
    load(g.vkDestroyPipelineLayout, next, d, "vkDestroyPipelineLayout");
    load(g.vkCreateComputePipelines, next, d, "vkCreateComputePipelines");
    load(g.vkDestroyPipeline, next, d, "vkDestroyPipeline");
    load(g.vkCreateDescriptorPool, next, d, "vkCreateDescriptorPool");
    load(g.vkDestroyDescriptorPool, next, d, "vkDestroyDescriptorPool");
    load(g.vkAllocateDescriptorSets, next, d, "vkAllocateDescriptorSets");
    load(g.vkUpdateDescriptorSets, next, d, "vkUpdateDescriptorSets");
    load(g.vkCmdBindPipeline, next, d, "vkCmdBindPipeline");
    load(g.vkCmdBindDescriptorSets, next, d, "vkCmdBindDescriptorSets");
    load(g.vkCmdDispatch, next, d, "vkCmdDispatch");
    load(g.vkCmdPushConstants, next, d, "vkCmdPushConstants");
    load(g.vkCmdClearColorImage, next, d, "vkCmdClearColorImage");
    load(g.vkCreateBuffer, next, d, "vkCreateBuffer");
    load(g.vkDestroyBuffer, next, d, "vkDestroyBuffer");
    load(g.vkGetBufferMemoryRequirements, next, d, "vkGetBufferMemoryRequirements");
    load(g.vkBindBufferMemory, next, d, "vkBindBufferMemory");
    load(g.vkCmdCopyImageToBuffer, next, d, "vkCmdCopyImageToBuffer");
    load(g.vkCmdCopyBufferToImage, next, d, "vkCmdCopyBufferToImage");
    load(g.vkMapMemory, next, d, "vkMapMemory");
    load(g.vkUnmapMemory, next, d, "vkUnmapMemory");
    load(g.vkImportSemaphoreFdKHR, next, d, "vkImportSemaphoreFdKHR");
    load(g.vkGetMemoryHostPointerPropertiesEXT, next, d, "vkGetMemoryHostPointerPropertiesEXT");
    // A layer below may answer a core name the game's version does not allow.
    if (apiVersion >= VK_API_VERSION_1_2) {
        load(g.vkWaitSemaphores, next, d, "vkWaitSemaphores");
        load(g.vkGetSemaphoreCounterValue, next, d, "vkGetSemaphoreCounterValue");
    }
    if (!g.vkWaitSemaphores) load(g.vkWaitSemaphores, next, d, "vkWaitSemaphoresKHR");
    if (!g.vkGetSemaphoreCounterValue)
        load(g.vkGetSemaphoreCounterValue, next, d, "vkGetSemaphoreCounterValueKHR");
}

void loadPresentTimingFunctions(GameDevice& g, PFN_vkGetDeviceProcAddr next) {
    VkDevice d = g.device;
    load(g.vkSetSwapchainPresentTimingQueueSizeEXT, next, d,
         "vkSetSwapchainPresentTimingQueueSizeEXT");
    load(g.vkGetSwapchainTimingPropertiesEXT, next, d, "vkGetSwapchainTimingPropertiesEXT");
    load(g.vkGetPastPresentationTimingEXT, next, d, "vkGetPastPresentationTimingEXT");
    if (!g.vkSetSwapchainPresentTimingQueueSizeEXT || !g.vkGetSwapchainTimingPropertiesEXT ||
        !g.vkGetPastPresentationTimingEXT)
        g.presentTiming = false;
}

}  // namespace kestrelune::layer
