/*
 * Forwards queue submissions, sparse binds and idle waits to the next layer through the device
 * record found from the queue's dispatch key, holding that queue's mutex only around the forwarded
 * call. Each entry point runs inside guardedResult or guardedVoid, with VK_ERROR_DEVICE_LOST given
 * as the fallback result for queue commands. The two queue-retrieval commands first call the next
 * layer, then store the returned queue's family in the registries and remember the device's first
 * queue.
 */
#include "layer/queue.h"

#include <mutex>

#include "layer/guard.h"
#include "layer/registries.h"

namespace kestrelune::layer {

namespace {

// Finds the queue's device, picks the next layer's function from its record
// and calls it with the queue's mutex held.
template <class Pick, class... Args>
VkResult onQueue(const char* entry, VkQueue queue, Pick pick, Args... args) {
    // An unknown queue answers VK_ERROR_DEVICE_LOST, and a record lacking the picked function
    // answers VK_ERROR_EXTENSION_NOT_PRESENT; neither path touches the queue mutex.
    return guardedResult(entry, VK_ERROR_DEVICE_LOST, [&] {
        DeviceRecord* record = findDevice(queue);
        if (!record) return VK_ERROR_DEVICE_LOST;
        auto next = pick(*record);
        if (!next) return VK_ERROR_EXTENSION_NOT_PRESENT;
        // Taken after findDevice has released registryMutex, because queueMutex takes
        // registryMutex itself and must not be called with it held.
        std::lock_guard lock(queueMutex(queue));
        return next(queue, args...);
    });
}

// The two names of the submit-2 command: each is served by its own next-layer
// function, else by the other name's.
VkResult submit2(const char* entry, PFN_vkQueueSubmit2 DeviceRecord::*named,
                 PFN_vkQueueSubmit2 DeviceRecord::*other, VkQueue queue, uint32_t submitCount,
                 const VkSubmitInfo2* submits, VkFence fence) {
    // For vkQueueSubmit2KHR, a null vkQueueSubmit2KHR entry falls back to vkQueueSubmit2; if both
    // are null, pick yields null and onQueue returns VK_ERROR_EXTENSION_NOT_PRESENT.
    return onQueue(
        entry, queue, [=](const DeviceRecord& r) { return r.*named ? r.*named : r.*other; },
        submitCount, submits, fence);
}

// Records the family of a retrieved queue and the device's first queue.
void noteQueue(DeviceRecord& record, VkQueue queue, uint32_t family) {
    // A null handle, which the next layer may leave behind, is neither mapped nor taken as the
    // first queue.
    if (!queue) return;
    std::lock_guard lock(registryMutex());
    registries().queueFamilies[queue] = family;
    // Only the first non-null queue retrieved is kept; later retrievals never replace it.
    if (!record.firstQueue) record.firstQueue = queue;
}

}  // namespace

VkResult VKAPI_CALL vkQueueSubmit(VkQueue queue, uint32_t submitCount, const VkSubmitInfo* submits,
                                  VkFence fence) {
    return onQueue(
        "vkQueueSubmit", queue, [](const DeviceRecord& r) { return r.vkQueueSubmit; }, submitCount,
        submits, fence);
}

VkResult VKAPI_CALL vkQueueSubmit2(VkQueue queue, uint32_t submitCount,
                                   const VkSubmitInfo2* submits, VkFence fence) {
    return submit2("vkQueueSubmit2", &DeviceRecord::vkQueueSubmit2,
                   &DeviceRecord::vkQueueSubmit2KHR, queue, submitCount, submits, fence);
}

VkResult VKAPI_CALL vkQueueSubmit2KHR(VkQueue queue, uint32_t submitCount,
                                      const VkSubmitInfo2* submits, VkFence fence) {
    return submit2("vkQueueSubmit2KHR", &DeviceRecord::vkQueueSubmit2KHR,
                   &DeviceRecord::vkQueueSubmit2, queue, submitCount, submits, fence);
}

VkResult VKAPI_CALL vkQueueBindSparse(VkQueue queue, uint32_t bindInfoCount,
                                      const VkBindSparseInfo* bindInfo, VkFence fence) {
    return onQueue(
        "vkQueueBindSparse", queue, [](const DeviceRecord& r) { return r.vkQueueBindSparse; },
        bindInfoCount, bindInfo, fence);
}

VkResult VKAPI_CALL vkQueueWaitIdle(VkQueue queue) {
    return onQueue("vkQueueWaitIdle", queue,
                   [](const DeviceRecord& r) { return r.vkQueueWaitIdle; });
}

void VKAPI_CALL vkGetDeviceQueue(VkDevice device, uint32_t queueFamilyIndex, uint32_t queueIndex,
                                 VkQueue* queue) {
    guardedVoid("vkGetDeviceQueue", [&] {
        DeviceRecord* record = findDevice(device);
        // With no record or no next-layer function, *queue is left unwritten.
        if (!record || !record->vkGetDeviceQueue) return;
        record->vkGetDeviceQueue(device, queueFamilyIndex, queueIndex, queue);
        // Recorded after the call, so the map holds the handle the next layer actually wrote.
        if (queue) noteQueue(*record, *queue, queueFamilyIndex);
    });
}

void VKAPI_CALL vkGetDeviceQueue2(VkDevice device, const VkDeviceQueueInfo2* queueInfo,
                                  VkQueue* queue) {
    guardedVoid("vkGetDeviceQueue2", [&] {
        DeviceRecord* record = findDevice(device);
        if (!record || !record->vkGetDeviceQueue2) return;
        record->vkGetDeviceQueue2(device, queueInfo, queue);
        // The family index comes from queueInfo, so a null queueInfo skips the recording.
        if (queue && queueInfo) noteQueue(*record, *queue, queueInfo->queueFamilyIndex);
    });
}

}  // namespace kestrelune::layer
