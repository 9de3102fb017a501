// Queue submissions that wait on or signal shared timelines. A queue can only
// name semaphores of its own device, so an alias is rewritten to a timeline
// of that device and the host thread carries the values across.
#include <cstring>
#include <vector>

#include "layer/loader_interface.h"
#include "tests/stand_ins/semaphore_fd_layer/calls.h"
#include "tests/stand_ins/semaphore_fd_layer/mirror.h"

namespace kestrelune::test::semaphore_fd {

namespace {

// What one submission turns into; filled under state().mutex.
struct Rewrite {
    // Device of the submitting queue; wait and signal look semaphores up under it.
    DeviceRecord* device = nullptr;
    // Gathered during the rewrite and queued only after the driver accepts the submission.
    std::vector<MirrorTask> tasks;

    // The semaphore the queue really waits on for a wait on `semaphore`.
    VkSemaphore wait(VkSemaphore semaphore, uint64_t value) {
        const SemaphoreRecord* record = findSemaphore(device, semaphore);
        // Binary and unrecorded semaphores pass through untouched and get no task.
        if (!record || !record->timeline) return semaphore;
        const Timeline self{device, semaphore};
        MirrorTask task;
        task.value = value;
        task.bounded = true;
        // Each wait task is bounded to kWaitBound from the moment of submission.
        task.deadline = std::chrono::steady_clock::now() + kWaitBound;
        task.owner = self;
        // An alias makes the queue wait on its inbound timeline instead, and the task carries the
        // value from the exporter to that inbound timeline.
        if (record->isAlias()) {
            task.source = record->exporter;
            task.destination = {device, record->inbound};
            tasks.push_back(task);
            return record->inbound;
        }
        // The exporter's own queue may wait for a value only an importer
        // signals: watched, so that a value that never comes cannot hang it.
        if (record->token >= 0) {
            task.source = self;
            task.destination = self;
            tasks.push_back(task);
        }
        return semaphore;
    }

    // Only a signal on an alias makes a task, carrying the value to the exporter; the queue itself
    // still signals the alias handle.
    void signal(VkSemaphore semaphore, uint64_t value) {
        const SemaphoreRecord* record = findSemaphore(device, semaphore);
        if (!record || !record->isAlias()) return;
        MirrorTask task;
        task.source = {device, semaphore};
        task.value = value;
        task.destination = record->exporter;
        task.owner = task.source;
        tasks.push_back(task);
    }
};

// Returns the first timeline-values record in the chain, or null when there is none.
const VkTimelineSemaphoreSubmitInfo* timelineValues(const void* chain) {
    for (auto* node = static_cast<const VkBaseInStructure*>(chain); node; node = node->pNext)
        if (node->sType == VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO)
            return reinterpret_cast<const VkTimelineSemaphoreSubmitInfo*>(node);
    return nullptr;
}

VkResult VKAPI_CALL queueSubmit(VkQueue queue, uint32_t count, const VkSubmitInfo* submits,
                                VkFence fence) {
    Rewrite rewrite;
    // Submits and wait lists are copied so rewritten handles never touch the application's arrays;
    // both copies must live until the driver call.
    std::vector<VkSubmitInfo> copies(submits, submits + count);
    std::vector<std::vector<VkSemaphore>> waits(count);
    {
        std::lock_guard lock(state().mutex);
        rewrite.device = findDevice(layer::dispatchKey(queue));
        if (rewrite.device->lost) return VK_ERROR_DEVICE_LOST;
        for (uint32_t s = 0; s < count; ++s) {
            const VkTimelineSemaphoreSubmitInfo* values = timelineValues(submits[s].pNext);
            const VkSubmitInfo& submit = submits[s];
            waits[s].assign(submit.pWaitSemaphores,
                            submit.pWaitSemaphores + submit.waitSemaphoreCount);
            // Without timeline values nothing is rewritten and the copied wait list is used as is.
            if (!values) continue;
            // Only waits that have a value are rewritten: 3 waits with 2 values leave the third
            // unchanged.
            for (uint32_t i = 0;
                 i < submit.waitSemaphoreCount && i < values->waitSemaphoreValueCount; ++i)
                waits[s][i] = rewrite.wait(waits[s][i], values->pWaitSemaphoreValues[i]);
            for (uint32_t i = 0;
                 i < submit.signalSemaphoreCount && i < values->signalSemaphoreValueCount; ++i)
                rewrite.signal(submit.pSignalSemaphores[i], values->pSignalSemaphoreValues[i]);
            // Signal semaphores stay the application's own array; signal only records tasks.
            copies[s].pWaitSemaphores = waits[s].data();
        }
    }
    // The driver submit runs unlocked; on failure the gathered tasks are dropped along with
    // rewrite.
    const VkResult result = rewrite.device->queueSubmit(queue, count, copies.data(), fence);
    if (result == VK_SUCCESS) {
        std::lock_guard lock(state().mutex);
        enqueue(std::move(rewrite.tasks));
    }
    return result;
}

VkResult VKAPI_CALL queueSubmit2(VkQueue queue, uint32_t count, const VkSubmitInfo2* submits,
                                 VkFence fence) {
    Rewrite rewrite;
    // Same path as queueSubmit, but each wait and signal carries its own value, so every one is
    // considered.
    std::vector<VkSubmitInfo2> copies(submits, submits + count);
    std::vector<std::vector<VkSemaphoreSubmitInfo>> waits(count);
    {
        std::lock_guard lock(state().mutex);
        rewrite.device = findDevice(layer::dispatchKey(queue));
        if (rewrite.device->lost) return VK_ERROR_DEVICE_LOST;
        for (uint32_t s = 0; s < count; ++s) {
            const VkSubmitInfo2& submit = submits[s];
            waits[s].assign(submit.pWaitSemaphoreInfos,
                            submit.pWaitSemaphoreInfos + submit.waitSemaphoreInfoCount);
            for (VkSemaphoreSubmitInfo& wait : waits[s])
                wait.semaphore = rewrite.wait(wait.semaphore, wait.value);
            for (uint32_t i = 0; i < submit.signalSemaphoreInfoCount; ++i)
                rewrite.signal(submit.pSignalSemaphoreInfos[i].semaphore,
                               submit.pSignalSemaphoreInfos[i].value);
            copies[s].pWaitSemaphoreInfos = waits[s].data();
        }
    }
    const VkResult result = rewrite.device->queueSubmit2(queue, count, copies.data(), fence);
    if (result == VK_SUCCESS) {
        std::lock_guard lock(state().mutex);
        enqueue(std::move(rewrite.tasks));
    }
    return result;
}

}  // namespace

// Returns the submit entry for a command name, vkQueueSubmit2KHR sharing queueSubmit2, or null for
// any other name.
PFN_vkVoidFunction submitCall(const char* name) {
    if (std::strcmp(name, "vkQueueSubmit") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(queueSubmit);
    if (std::strcmp(name, "vkQueueSubmit2") == 0 || std::strcmp(name, "vkQueueSubmit2KHR") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(queueSubmit2);
    return nullptr;
}

}  // namespace kestrelune::test::semaphore_fd
