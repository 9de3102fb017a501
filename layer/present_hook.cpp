/*
 * Forwards the game's present to the device record of its queue while holding that queue's mutex.
 * An unknown queue answers VK_ERROR_DEVICE_LOST, and a record without a present function answers
 * VK_ERROR_EXTENSION_NOT_PRESENT.
 */
#include "layer/swapchain_entry.h"

#include "layer/forwarding.h"

namespace kestrelune::layer {

VkResult VKAPI_CALL vkQueuePresentKHR(VkQueue queue, const VkPresentInfoKHR* presentInfo) {
    return guardedResult("vkQueuePresentKHR", VK_ERROR_DEVICE_LOST, [&] {
        DeviceRecord* record = findDevice(queue);
        if (!record) return VK_ERROR_DEVICE_LOST;
        if (!record->vkQueuePresentKHR) return VK_ERROR_EXTENSION_NOT_PRESENT;
        std::lock_guard lock(queueMutex(queue));
        return record->vkQueuePresentKHR(queue, presentInfo);
    });
}

}  // namespace kestrelune::layer
