// Queue commands: every submission, sparse bind and idle wait runs under
// its queue's mutex, so the layer's own work on a game queue never overlaps
// the game's; queue retrieval records each queue's family.
#pragma once

#include <vulkan/vulkan_core.h>

namespace kestrelune::layer {

VkResult VKAPI_CALL vkQueueSubmit(VkQueue queue, uint32_t submitCount, const VkSubmitInfo* submits,
                                  VkFence fence);
VkResult VKAPI_CALL vkQueueSubmit2(VkQueue queue, uint32_t submitCount,
                                   const VkSubmitInfo2* submits, VkFence fence);
VkResult VKAPI_CALL vkQueueSubmit2KHR(VkQueue queue, uint32_t submitCount,
                                      const VkSubmitInfo2* submits, VkFence fence);
VkResult VKAPI_CALL vkQueueBindSparse(VkQueue queue, uint32_t bindInfoCount,
                                      const VkBindSparseInfo* bindInfo, VkFence fence);
VkResult VKAPI_CALL vkQueueWaitIdle(VkQueue queue);
void VKAPI_CALL vkGetDeviceQueue(VkDevice device, uint32_t queueFamilyIndex, uint32_t queueIndex,
                                 VkQueue* queue);
void VKAPI_CALL vkGetDeviceQueue2(VkDevice device, const VkDeviceQueueInfo2* queueInfo,
                                  VkQueue* queue);

}  // namespace kestrelune::layer
