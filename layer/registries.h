// The layer's process-wide registries of instances, physical devices,
// devices and queues, and the locks that guard them.
//
// Lock order (the first of a pair may be held while the second is taken,
// never the reverse): a queue's mutex, then registryMutex, then the settings
// mutex; registryMutex before the depth-tracker registry mutex. queueMutex()
// takes registryMutex itself and must not be called with it held.
#pragma once

#include <vulkan/vulkan_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "layer/loader_interface.h"
#include "layer/records.h"

namespace kestrelune::layer {

struct Registries {
    // Keyed by dispatch key. Records are held by pointer, so a pointer found
    // under the lock stays valid while other entries come and go.
    std::unordered_map<void*, std::unique_ptr<InstanceRecord>> instances;
    std::unordered_map<VkPhysicalDevice, InstanceRecord*> physicalDevices;
    std::unordered_map<void*, std::unique_ptr<DeviceRecord>> devices;
    std::unordered_map<VkQueue, std::uint32_t> queueFamilies;
};

// nextInstanceProcAddr (layer/instance.h) once an instance was created
// through the layer, null before: the surface hooks reach the next layer only
// through it.
extern std::atomic<PFN_vkGetInstanceProcAddr> nextInstanceLookup;

// Guards every map of registries() and the contents of every record.
std::mutex& registryMutex();

// The registries; use them only with registryMutex held. They are never
// destroyed, so a game thread still calling in while the process exits
// finds them intact.
Registries& registries();

// The record of the instance that enumerated `physicalDevice`, or null.
// Takes and releases registryMutex; the caller relies on the game not
// destroying the instance while it still uses it.
InstanceRecord* findInstanceOfPhysicalDevice(VkPhysicalDevice physicalDevice);

// The record of the device that `handle` (the device, one of its queues or
// command buffers) belongs to, or null. Takes and releases registryMutex.
DeviceRecord* findDeviceByKey(void* key);
// The same for a caller that holds registryMutex already.
DeviceRecord* deviceRecordLocked(void* key);
template <class Handle>
DeviceRecord* findDevice(Handle handle) {
    return findDeviceByKey(dispatchKey(handle));
}

// The mutex of one game queue, made on first use and never freed. Every
// submission, sparse bind, idle wait and present that passes through the
// layer holds it, and so does the layer's own work on that queue.
std::mutex& queueMutex(VkQueue queue);

}  // namespace kestrelune::layer
