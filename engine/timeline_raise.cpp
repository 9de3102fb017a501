#include "engine/timeline_raise.h"

#include "engine/vk_struct.h"

namespace quorvane::motion {

VkResult raiseTimeline(VkDevice device, PFN_vkGetSemaphoreCounterValue counterValue,
                       PFN_vkSignalSemaphore signal, VkSemaphore semaphore, uint64_t value) {
    if (!counterValue || !signal) return VK_ERROR_EXTENSION_NOT_PRESENT;
    uint64_t current = 0;
    const VkResult read = counterValue(device, semaphore, &current);
    if (read != VK_SUCCESS) return read;
    if (current >= value) return VK_SUCCESS;
    auto info = vkStruct<VkSemaphoreSignalInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO);
    info.semaphore = semaphore;
    info.value = value;
    return signal(device, &info);
}

}  // namespace quorvane::motion
