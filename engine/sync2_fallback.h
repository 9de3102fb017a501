// Synchronization2 commands carried out with the classic commands, for drivers
// older than Vulkan 1.3 without VK_KHR_synchronization2 and for compatibility
// mode, so the rest of the engine always records and submits the new way.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>

namespace quorvane::motion {

enum class Sync2Mode : uint32_t {
    Core = 0,
    Extension = 1,
    Translated = 2,
};

// Where a stage mask is used decides what an empty mask means.
enum class StageUse { BarrierSource, BarrierDestination, SubmitWait };

VkPipelineStageFlags translateStageMask(VkPipelineStageFlags2 mask, StageUse use);
VkAccessFlags translateAccessMask(VkAccessFlags2 mask);

// The translations with the classic command passed in (tests pass a fake).
void pipelineBarrierClassic(PFN_vkCmdPipelineBarrier classic, VkCommandBuffer cmd,
                            const VkDependencyInfo* dependency);
void writeTimestampClassic(PFN_vkCmdWriteTimestamp classic, VkCommandBuffer cmd,
                           VkPipelineStageFlags2 stage, VkQueryPool pool, uint32_t query);
VkResult queueSubmitClassic(PFN_vkQueueSubmit classic, VkQueue queue, uint32_t submitCount,
                            const VkSubmitInfo2* submits, VkFence fence);

// The entries a translated device's function table points to. They use the
// process-wide classic functions installed by installClassicFunctions.
VKAPI_ATTR void VKAPI_CALL cmdPipelineBarrier2Fallback(VkCommandBuffer cmd,
                                                       const VkDependencyInfo* dependency);
VKAPI_ATTR void VKAPI_CALL cmdWriteTimestamp2Fallback(VkCommandBuffer cmd,
                                                      VkPipelineStageFlags2 stage, VkQueryPool pool,
                                                      uint32_t query);
VKAPI_ATTR VkResult VKAPI_CALL queueSubmit2Fallback(VkQueue queue, uint32_t submitCount,
                                                    const VkSubmitInfo2* submits, VkFence fence);

// Looks the three classic commands up through the loader with `instance` and
// stores them once per process; later devices find them set and write nothing,
// so devices built on different threads never race on them. Throws "missing
// classic Vulkan submit/barrier functions" when one is absent.
void installClassicFunctions(PFN_vkGetInstanceProcAddr getInstanceProcAddr, VkInstance instance);

}  // namespace quorvane::motion
