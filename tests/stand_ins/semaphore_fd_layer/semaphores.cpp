// Creation, destruction, export and import of semaphores, and their host
// operations, carried to the exporter's timeline for an alias.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "layer/loader_interface.h"
#include "tests/stand_ins/semaphore_fd_layer/calls.h"
#include "tests/stand_ins/semaphore_fd_layer/mirror.h"

namespace kestrelune::test::semaphore_fd {

namespace {

// Walks the pNext chain and returns the first node whose sType matches, so a later node of the
// same type is ignored; returns null when the chain is null or has no match.
const VkBaseInStructure* findInChain(const void* chain, VkStructureType type) {
    for (auto* node = static_cast<const VkBaseInStructure*>(chain); node; node = node->pNext)
        if (node->sType == type) return node;
    return nullptr;
}

// Looks the device record up by its dispatch key; every caller here holds state().mutex around it.
DeviceRecord* deviceOf(VkDevice device) {
    return findDevice(layer::dispatchKey(device));
}

// Makes a timeline with initial value 0 on the device's own driver, with nothing chained but the
// type record; any failure yields a null handle, which importSemaphoreFd turns into
// VK_ERROR_OUT_OF_HOST_MEMORY.
VkSemaphore createTimeline(DeviceRecord* device) {
    VkSemaphoreTypeCreateInfo type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO, nullptr,
                                   VK_SEMAPHORE_TYPE_TIMELINE, 0};
    VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &type, 0};
    VkSemaphore semaphore = VK_NULL_HANDLE;
    if (device->createSemaphore(device->device, &info, nullptr, &semaphore) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    return semaphore;
}

// An alias stops being one: its queue waits go back to its own semaphore.
void unalias(const Timeline& alias, SemaphoreRecord& record) {
    // Tasks owned by the alias are dropped before its inbound timeline is destroyed, since a wait
    // task has that inbound timeline as its destination.
    dropTasks([&](const MirrorTask& task) { return task.owner == alias; });
    if (record.inbound)
        alias.device->destroySemaphore(alias.device->device, record.inbound, nullptr);
    // Clearing both fields leaves a plain semaphore, so a second unalias on the same record
    // destroys nothing.
    record.inbound = VK_NULL_HANDLE;
    record.exporter = {};
}

// The application is done with `key`: whatever it signalled as an alias
// reaches the exporter, and the aliases of an exporter keep its last value
// on their own semaphores. Under state().mutex.
void settle(const Timeline& key) {
    SemaphoreRecord* record = findSemaphore(key.device, key.semaphore);
    if (!record) return;
    if (record->isAlias()) {
        // The alias's current value reaches the exporter before the link is cut, so a signal
        // already made on the alias is not lost.
        raise(record->exporter, counterValue(key));
        unalias(key, *record);
    }
    // token >= 0 marks an exporter. Each alias pointing at it is unlinked and then raised to the
    // exporter's value read just before, e.g. exporter at 7 leaves each alias's own semaphore
    // raised to 7. The token descriptor is closed after the loop.
    if (record->token >= 0) {
        for (auto& [other, otherRecord] : state().semaphores) {
            if (!(otherRecord.exporter == key)) continue;
            const uint64_t last = counterValue(key);
            unalias(other, otherRecord);
            raise(other, last);
        }
        ::close(record->token);
    }
    // Any task naming key as owner, source or destination goes, since the handle is about to be
    // destroyed.
    dropTasks([&](const MirrorTask& task) {
        return task.owner == key || task.source == key || task.destination == key;
    });
    // With the record and its token gone, a later import can no longer match descriptors exported
    // from this semaphore.
    state().semaphores.erase(key);
}

// The device is read under the lock, the driver is called without it, and a record is made only
// when the driver succeeds.
VkResult VKAPI_CALL createSemaphore(VkDevice device, const VkSemaphoreCreateInfo* info,
                                    const VkAllocationCallbacks* allocator,
                                    VkSemaphore* semaphore) {
    DeviceRecord* record;
    {
        std::lock_guard lock(state().mutex);
        record = deviceOf(device);
    }
    auto* type = reinterpret_cast<const VkSemaphoreTypeCreateInfo*>(
        findInChain(info->pNext, VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO));
    auto* exportInfo = reinterpret_cast<const VkExportSemaphoreCreateInfo*>(
        findInChain(info->pNext, VK_STRUCTURE_TYPE_EXPORT_SEMAPHORE_CREATE_INFO));
    // The driver cannot export anything, so it must not see the request. Only
    // the type record is kept: nothing else on a semaphore matters here.
    VkSemaphoreCreateInfo down = *info;
    VkSemaphoreTypeCreateInfo typeCopy{};
    // Without an export request the application's chain reaches the driver unchanged; with one the
    // chain is cut to the type record alone, e.g. type → export → other becomes just type, or
    // nothing when there is no type record.
    if (exportInfo) {
        down.pNext = nullptr;
        if (type) {
            // A copy lets pNext be cleared without touching the application's structure; typeCopy
            // must stay alive until the driver call below.
            typeCopy = *type;
            typeCopy.pNext = nullptr;
            down.pNext = &typeCopy;
        }
    }
    const VkResult result = record->createSemaphore(device, &down, allocator, semaphore);
    if (result != VK_SUCCESS) return result;
    std::lock_guard lock(state().mutex);
    // operator[] inserts a new entry or returns an existing one for the same handle, and the next
    // line resets either to defaults.
    SemaphoreRecord& created = state().semaphores[{record, *semaphore}];
    created = {};
    // A semaphore without a type record is binary, so timeline stays false.
    created.timeline = type && type->semaphoreType == VK_SEMAPHORE_TYPE_TIMELINE;
    // Only the opaque-fd bit makes a semaphore exportable; other requested handle types leave it
    // false.
    created.exportable =
        exportInfo && (exportInfo->handleTypes & VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT);
    return result;
}

// Settling runs under the lock before the driver destroys the handle, so no alias link or task
// still names it; a null handle skips settling but still reaches the driver.
void VKAPI_CALL destroySemaphore(VkDevice device, VkSemaphore semaphore,
                                 const VkAllocationCallbacks* allocator) {
    DeviceRecord* record;
    {
        std::lock_guard lock(state().mutex);
        record = deviceOf(device);
        if (semaphore) settle({record, semaphore});
    }
    record->destroySemaphore(device, semaphore, allocator);
}

// Only opaque-fd export of a recorded timeline is accepted. The descriptor handed out is a
// duplicate of a memfd kept per exporter, and importSemaphoreFd finds the exporter by that memfd's
// device and inode numbers.
VkResult VKAPI_CALL getSemaphoreFd(VkDevice device, const VkSemaphoreGetFdInfoKHR* info, int* fd) {
    std::lock_guard lock(state().mutex);
    DeviceRecord* record = deviceOf(device);
    SemaphoreRecord* semaphore = findSemaphore(record, info->semaphore);
    if (info->handleType != VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT || !semaphore ||
        !semaphore->timeline)
        return VK_ERROR_INVALID_EXTERNAL_HANDLE;
    // An alias hands out its exporter's timeline, as a driver would its payload.
    if (semaphore->isAlias())
        semaphore = findSemaphore(semaphore->exporter.device, semaphore->exporter.semaphore);
    else if (!semaphore->exportable)
        return VK_ERROR_INVALID_EXTERNAL_HANDLE;
    // The memfd is made on the first export and kept until settle closes it, so every export of
    // one semaphore gives descriptors with the same st_dev and st_ino.
    if (semaphore->token < 0) {
        // The memfd holds no data; only its identity is used.
        const int token = ::memfd_create("kestrelune-semaphore-token", MFD_CLOEXEC);
        struct stat st {};
        if (token < 0) return VK_ERROR_TOO_MANY_OBJECTS;
        // fstat takes the identity that imports compare; on failure the new memfd is closed and
        // the record keeps token < 0.
        if (::fstat(token, &st) != 0) {
            ::close(token);
            return VK_ERROR_TOO_MANY_OBJECTS;
        }
        semaphore->token = token;
        semaphore->tokenDev = st.st_dev;
        semaphore->tokenIno = st.st_ino;
    }
    *fd = ::fcntl(semaphore->token, F_DUPFD_CLOEXEC, 0);
    // Each call returns a fresh close-on-exec duplicate that the caller owns, while the layer
    // keeps its own token open.
    return *fd < 0 ? VK_ERROR_TOO_MANY_OBJECTS : VK_SUCCESS;
}

// fstat runs before the lock and rejects a descriptor that is not open as well.
VkResult VKAPI_CALL importSemaphoreFd(VkDevice device, const VkImportSemaphoreFdInfoKHR* info) {
    if (info->handleType != VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT)
        return VK_ERROR_INVALID_EXTERNAL_HANDLE;
    struct stat st {};
    if (::fstat(info->fd, &st) != 0) return VK_ERROR_INVALID_EXTERNAL_HANDLE;

    std::lock_guard lock(state().mutex);
    DeviceRecord* record = deviceOf(device);
    const Timeline importer{record, info->semaphore};
    SemaphoreRecord* target = findSemaphore(record, info->semaphore);
    if (!target || !target->timeline) return VK_ERROR_INVALID_EXTERNAL_HANDLE;
    Timeline exporter;
    // Every record with a token is compared; if several match, the last one in iteration order
    // becomes the exporter.
    for (const auto& [key, candidate] : state().semaphores)
        if (candidate.token >= 0 && candidate.tokenDev == st.st_dev &&
            candidate.tokenIno == st.st_ino)
            exporter = key;
    // No match means the descriptor came from no live exporter, e.g. one whose semaphore was
    // already destroyed.
    if (!exporter.device) return VK_ERROR_INVALID_EXTERNAL_HANDLE;

    // Importing a semaphore's own export, or importing again from the exporter it already aliases,
    // changes nothing yet still takes the descriptor. Otherwise an earlier alias is undone first,
    // then a new inbound timeline is made for this device's queues to wait on.
    if (!(exporter == importer) && !(target->exporter == exporter)) {
        if (target->isAlias()) unalias(importer, *target);
        const VkSemaphore inbound = createTimeline(record);
        // On this failure any earlier alias has already been undone, and the descriptor is left
        // open for the caller.
        if (!inbound) return VK_ERROR_OUT_OF_HOST_MEMORY;
        target->exporter = exporter;
        target->inbound = inbound;
    }
    // A successful import owns the descriptor.
    ::close(info->fd);
    return VK_SUCCESS;
}

// The lock covers only resolve; the driver query runs unlocked on the device and handle resolve
// returns.
VkResult VKAPI_CALL getCounterValue(VkDevice device, VkSemaphore semaphore, uint64_t* value) {
    Timeline target;
    {
        std::lock_guard lock(state().mutex);
        target = resolve(deviceOf(device), semaphore);
    }
    return target.device->counterValue(target.device->device, target.semaphore, value);
}

// Only the semaphore is replaced in the copy; value and pNext reach the resolved device's driver
// as given.
VkResult VKAPI_CALL signalSemaphore(VkDevice device, const VkSemaphoreSignalInfo* info) {
    Timeline target;
    {
        std::lock_guard lock(state().mutex);
        target = resolve(deviceOf(device), info->semaphore);
    }
    VkSemaphoreSignalInfo down = *info;
    down.semaphore = target.semaphore;
    return target.device->signalSemaphore(target.device->device, &down);
}

// Waits on timelines of several devices: no single driver call can.
VkResult pollTimelines(const std::vector<Timeline>& timelines, const uint64_t* values, bool any,
                       std::chrono::steady_clock::time_point deadline) {
    // Each pass reads every timeline, then sleeps 100 microseconds. With any set one reached value
    // suffices, otherwise all are needed: values {5, 9} against counters {6, 8} give reached 1,
    // success with any, another pass without.
    while (true) {
        size_t reached = 0;
        for (size_t i = 0; i < timelines.size(); ++i)
            if (counterValue(timelines[i]) >= values[i]) ++reached;
        if (any ? reached > 0 : reached == timelines.size()) return VK_SUCCESS;
        // The deadline is checked after a pass, so even a deadline already past gets one full
        // check.
        if (std::chrono::steady_clock::now() >= deadline) return VK_TIMEOUT;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

VkResult VKAPI_CALL waitSemaphores(VkDevice device, const VkSemaphoreWaitInfo* info,
                                   uint64_t timeout) {
    DeviceRecord* record;
    std::vector<Timeline> timelines;
    bool shared = false;
    {
        std::lock_guard lock(state().mutex);
        record = deviceOf(device);
        for (uint32_t i = 0; i < info->semaphoreCount; ++i) {
            shared = shared || isShared(record, info->pSemaphores[i]);
            timelines.push_back(resolve(record, info->pSemaphores[i]));
        }
    }
    // A wait naming no shared semaphore goes straight to the driver with the original handles and
    // timeout.
    if (!shared) return record->waitSemaphores(device, info, timeout);
    if (record->lost) return VK_ERROR_DEVICE_LOST;

    const auto bound = std::chrono::duration_cast<std::chrono::nanoseconds>(kWaitBound);
    // The timeout is cut to kWaitBound, so a wait for a value that never arrives cannot block
    // without end.
    const uint64_t limited = std::min<uint64_t>(timeout, bound.count());
    VkResult result;
    bool oneDevice = true;
    for (const Timeline& t : timelines)
        oneDevice = oneDevice && t.device == timelines.front().device;
    // When every resolved timeline lies on one device, that device's driver waits on the resolved
    // handles; mixed devices are polled from the host.
    if (oneDevice && !timelines.empty()) {
        std::vector<VkSemaphore> handles;
        for (const Timeline& t : timelines)
            handles.push_back(t.semaphore);
        // down points into handles, which must outlive the driver call; pValues and flags pass
        // through unchanged.
        VkSemaphoreWaitInfo down = *info;
        down.pSemaphores = handles.data();
        DeviceRecord* target = timelines.front().device;
        result = target->waitSemaphores(target->device, &down, limited);
    } else {
        result =
            pollTimelines(timelines, info->pValues, info->flags & VK_SEMAPHORE_WAIT_ANY_BIT,
                          std::chrono::steady_clock::now() + std::chrono::nanoseconds(limited));
    }
    // A timeout caused only by the cut is reported as device loss: if the bound were 2 s, a 10 s
    // timeout ending after 2 s gives VK_ERROR_DEVICE_LOST, while a 1 s timeout keeps VK_TIMEOUT.
    if (result == VK_TIMEOUT && timeout > limited) return VK_ERROR_DEVICE_LOST;
    return result;
}

VkResult VKAPI_CALL deviceWaitIdle(VkDevice device) {
    DeviceRecord* record;
    {
        std::lock_guard lock(state().mutex);
        record = deviceOf(device);
    }
    // The driver call runs unlocked; a device marked lost reports VK_ERROR_DEVICE_LOST whatever
    // the driver returned.
    const VkResult result = record->deviceWaitIdle(device);
    return record->lost ? VK_ERROR_DEVICE_LOST : result;
}

VkResult VKAPI_CALL queueWaitIdle(VkQueue queue) {
    DeviceRecord* record;
    {
        std::lock_guard lock(state().mutex);
        record = findDevice(layer::dispatchKey(queue));
    }
    const VkResult result = record->queueWaitIdle(queue);
    return record->lost ? VK_ERROR_DEVICE_LOST : result;
}

}  // namespace

// Returns this layer's entry for a command name, or null so the caller can look elsewhere; KHR
// names map to the same functions, and the two fd commands are offered only when fdFunctions is
// set.
PFN_vkVoidFunction semaphoreCall(const char* name, bool fdFunctions) {
    struct Entry {
        const char* name;
        PFN_vkVoidFunction function;
    };
#define STAND_IN_ENTRY(name, function) \
    { name, reinterpret_cast<PFN_vkVoidFunction>(function) }
    static const Entry entries[] = {
        STAND_IN_ENTRY("vkCreateSemaphore", createSemaphore),
        STAND_IN_ENTRY("vkDestroySemaphore", destroySemaphore),
        STAND_IN_ENTRY("vkGetSemaphoreCounterValue", getCounterValue),
        STAND_IN_ENTRY("vkGetSemaphoreCounterValueKHR", getCounterValue),
        STAND_IN_ENTRY("vkSignalSemaphore", signalSemaphore),
        STAND_IN_ENTRY("vkSignalSemaphoreKHR", signalSemaphore),
        STAND_IN_ENTRY("vkWaitSemaphores", waitSemaphores),
        STAND_IN_ENTRY("vkWaitSemaphoresKHR", waitSemaphores),
        STAND_IN_ENTRY("vkDeviceWaitIdle", deviceWaitIdle),
        STAND_IN_ENTRY("vkQueueWaitIdle", queueWaitIdle),
    };
    static const Entry fdEntries[] = {
        STAND_IN_ENTRY("vkGetSemaphoreFdKHR", getSemaphoreFd),
        STAND_IN_ENTRY("vkImportSemaphoreFdKHR", importSemaphoreFd),
    };
#undef STAND_IN_ENTRY
    for (const Entry& e : entries)
        if (std::strcmp(e.name, name) == 0) return e.function;
    if (fdFunctions)
        for (const Entry& e : fdEntries)
            if (std::strcmp(e.name, name) == 0) return e.function;
    return nullptr;
}

// Takes no lock itself, while settle expects state().mutex held. Keys are gathered first because
// settle erases from state().semaphores during the walk. The last drop also removes tasks owned by
// semaphores of other devices whose source or destination lies on this one.
void forgetDeviceSemaphores(DeviceRecord* device) {
    std::vector<Timeline> owned;
    for (const auto& [key, record] : state().semaphores)
        if (key.device == device) owned.push_back(key);
    for (const Timeline& key : owned)
        settle(key);
    dropTasks([&](const MirrorTask& task) {
        return task.source.device == device || task.destination.device == device;
    });
}

}  // namespace kestrelune::test::semaphore_fd
