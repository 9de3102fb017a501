// What the stand-in keeps about instances, devices and semaphores, and the
// one lock that guards all of it.
#pragma once

#include <sys/types.h>
#include <vulkan/vulkan_core.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kestrelune::test::semaphore_fd {

// A host wait that could otherwise last forever gives up after this long:
// a test fails with VK_ERROR_DEVICE_LOST instead of hanging. Long enough for
// a frame of a software GPU on a machine busy with other tests.
inline constexpr std::chrono::seconds kWaitBound{15};

struct InstanceRecord {
    VkInstance instance = VK_NULL_HANDLE;
    PFN_vkGetInstanceProcAddr next = nullptr;
    PFN_vkDestroyInstance destroyInstance = nullptr;
    PFN_vkEnumerateDeviceExtensionProperties enumerateDeviceExtensions = nullptr;
    PFN_vkGetPhysicalDeviceExternalSemaphoreProperties externalSemaphoreProperties = nullptr;
    PFN_vkGetPhysicalDeviceExternalSemaphoreProperties externalSemaphorePropertiesKhr = nullptr;
    PFN_vkGetPhysicalDeviceProperties2 properties2 = nullptr;
    PFN_vkGetPhysicalDeviceProperties2 properties2Khr = nullptr;
    // Which listing of its driver each GPU is (0 for the first); filled only
    // with the second-GPU behaviour on.
    std::map<VkPhysicalDevice, uint8_t> copyIndex;
};

struct DeviceRecord {
    VkDevice device = VK_NULL_HANDLE;
    PFN_vkGetDeviceProcAddr next = nullptr;
    PFN_vkDestroyDevice destroyDevice = nullptr;
    PFN_vkCreateSemaphore createSemaphore = nullptr;
    PFN_vkDestroySemaphore destroySemaphore = nullptr;
    PFN_vkQueueSubmit queueSubmit = nullptr;
    PFN_vkQueueSubmit2 queueSubmit2 = nullptr;
    PFN_vkWaitSemaphores waitSemaphores = nullptr;
    PFN_vkSignalSemaphore signalSemaphore = nullptr;
    PFN_vkGetSemaphoreCounterValue counterValue = nullptr;
    PFN_vkDeviceWaitIdle deviceWaitIdle = nullptr;
    PFN_vkQueueWaitIdle queueWaitIdle = nullptr;
    bool fdEnabled = false;
    // Set when a queue wait on a shared timeline had to be released by force.
    std::atomic<bool> lost{false};
};

// One semaphore of one device.
struct Timeline {
    DeviceRecord* device = nullptr;
    VkSemaphore semaphore = VK_NULL_HANDLE;
    bool operator<(const Timeline& other) const {
        return std::pair(device, semaphore) < std::pair(other.device, other.semaphore);
    }
    bool operator==(const Timeline& other) const = default;
};

struct SemaphoreRecord {
    bool timeline = false;
    bool exportable = false;
    // Exporter: the memfd whose inode names this timeline; the layer keeps
    // one descriptor open so the inode cannot be reused while registered.
    int token = -1;
    dev_t tokenDev = 0;
    ino_t tokenIno = 0;
    // Alias: the exporter's timeline, and a hidden timeline of the
    // importer's own device that its queue waits on instead.
    Timeline exporter;
    VkSemaphore inbound = VK_NULL_HANDLE;
    bool isAlias() const { return exporter.device != nullptr; }
};

// When `source` reaches `value`, `destination` is raised to it. With a
// deadline, a source that stops moving before it gets there raises the
// destination anyway and marks its device lost, so no queue waits forever.
// Every step the source makes moves the deadline on: a long queue of frames
// behind a slow one (a cold shader cache on a busy machine) is no stall.
struct MirrorTask {
    Timeline source;
    uint64_t value = 0;
    Timeline destination;
    bool bounded = false;
    std::chrono::steady_clock::time_point deadline;
    uint64_t seen = 0;  // the source's value when the deadline was set
    // The alias whose rewriting created the task; dropped with it.
    Timeline owner;
};

struct State {
    std::mutex mutex;
    std::map<void*, std::unique_ptr<InstanceRecord>> instances;
    std::map<VkPhysicalDevice, InstanceRecord*> physicalDevices;
    std::map<void*, std::unique_ptr<DeviceRecord>> devices;
    std::map<Timeline, SemaphoreRecord> semaphores;
    std::vector<MirrorTask> tasks;
};

State& state();

// Lookups under state().mutex; null when unknown.
DeviceRecord* findDevice(void* key);
SemaphoreRecord* findSemaphore(DeviceRecord* device, VkSemaphore semaphore);

// The timeline that operations on `semaphore` really act on: the exporter's
// for an alias, the semaphore itself otherwise. Under state().mutex.
Timeline resolve(DeviceRecord* device, VkSemaphore semaphore);

// Whether the semaphore takes part in sharing (exported or aliased).
bool isShared(DeviceRecord* device, VkSemaphore semaphore);

// Current value; 0 when the query fails.
uint64_t counterValue(const Timeline& timeline);
// Host signal to `value` unless the timeline is already there.
void raise(const Timeline& timeline, uint64_t value);

}  // namespace kestrelune::test::semaphore_fd
