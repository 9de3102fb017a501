#include "layer/registries.h"

namespace kestrelune::layer {

std::atomic<PFN_vkGetInstanceProcAddr> nextInstanceLookup{nullptr};

std::mutex& registryMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

Registries& registries() {
    static auto* all = new Registries;
    return *all;
}

InstanceRecord* findInstanceOfPhysicalDevice(VkPhysicalDevice physicalDevice) {
    std::lock_guard lock(registryMutex());
    auto& map = registries().physicalDevices;
    auto it = map.find(physicalDevice);
    return it == map.end() ? nullptr : it->second;
}

DeviceRecord* findDeviceByKey(void* key) {
    if (!key) return nullptr;
    std::lock_guard lock(registryMutex());
    return deviceRecordLocked(key);
}

DeviceRecord* deviceRecordLocked(void* key) {
    if (!key) return nullptr;
    auto& map = registries().devices;
    auto it = map.find(key);
    return it == map.end() ? nullptr : it->second.get();
}

std::mutex& queueMutex(VkQueue queue) {
    // The map and its mutexes are never freed: a queue mutex may still be
    // taken by a game thread while the process exits. A queue handle that a
    // later device reuses keeps its mutex, which is harmless.
    static auto* mutexes = new std::unordered_map<VkQueue, std::unique_ptr<std::mutex>>;
    std::lock_guard lock(registryMutex());
    auto& slot = (*mutexes)[queue];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

void DeviceRecord::destroySwapchainObjects() {
    generators.clear();
    upscalers.clear();
    remoteSwapchains.clear();
}

void DeviceRecord::abandonSwapchainObjects() noexcept {
    for (auto& [handle, object] : remoteSwapchains)
        abandonAtExit(object);
    for (auto& [handle, object] : recorders)
        abandonAtExit(object);
    for (auto& [handle, object] : upscalers)
        abandonAtExit(object);
    for (auto& [handle, object] : generators)
        abandonAtExit(object);
}

}  // namespace kestrelune::layer
