/*
 * Keeps the layer's records in one State built on first use and answers lookups into its maps,
 * returning null for unknown keys. resolve redirects an alias to its exporter's timeline.
 * counterValue and raise reach the driver only through the owning DeviceRecord's stored function
 * pointers.
 */
#include "tests/stand_ins/semaphore_fd_layer/records.h"

namespace kestrelune::test::semaphore_fd {

State& state() {
    static State s;
    return s;
}

DeviceRecord* findDevice(void* key) {
    auto it = state().devices.find(key);
    return it == state().devices.end() ? nullptr : it->second.get();
}

SemaphoreRecord* findSemaphore(DeviceRecord* device, VkSemaphore semaphore) {
    auto it = state().semaphores.find({device, semaphore});
    return it == state().semaphores.end() ? nullptr : &it->second;
}

Timeline resolve(DeviceRecord* device, VkSemaphore semaphore) {
    const SemaphoreRecord* record = findSemaphore(device, semaphore);
    if (record && record->isAlias()) return record->exporter;
    return {device, semaphore};
}

bool isShared(DeviceRecord* device, VkSemaphore semaphore) {
    const SemaphoreRecord* record = findSemaphore(device, semaphore);
    return record && (record->isAlias() || record->token >= 0);
}

uint64_t counterValue(const Timeline& timeline) {
    uint64_t value = 0;
    if (!timeline.device->counterValue) return 0;
    if (timeline.device->counterValue(timeline.device->device, timeline.semaphore, &value) !=
        VK_SUCCESS)
        return 0;
    return value;
}

void raise(const Timeline& timeline, uint64_t value) {
    // A Vulkan host signal must exceed the timeline's current value, so a value already reached is
    // skipped; a failed query reads as 0 and lets the signal go ahead.
    if (!timeline.device->signalSemaphore || counterValue(timeline) >= value) return;
    VkSemaphoreSignalInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO, nullptr, timeline.semaphore,
                               value};
    timeline.device->signalSemaphore(timeline.device->device, &info);
}

}  // namespace kestrelune::test::semaphore_fd
