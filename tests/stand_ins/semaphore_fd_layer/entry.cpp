// The loader's side of the stand-in: negotiation, the creation chains of
// instances and devices, and the extension it adds to every device.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/vk_enumerate.h"
#include "layer/loader_interface.h"
#include "tests/stand_ins/semaphore_fd_layer/calls.h"
#include "tests/stand_ins/semaphore_fd_layer/mirror.h"
#include "tests/stand_ins/semaphore_fd_layer/second_gpu.h"

// Gives the three entry points C names and default visibility, so the loader can look them up by
// their plain names.
#define STAND_IN_EXPORT extern "C" __attribute__((visibility("default")))

namespace kestrelune::test::semaphore_fd {

// Declared ahead of time because ownInstanceCall's table and the negotiation refer to them before
// their definitions.
PFN_vkVoidFunction VKAPI_CALL getInstanceProcAddr(VkInstance instance, const char* name);
PFN_vkVoidFunction VKAPI_CALL getDeviceProcAddr(VkDevice device, const char* name);

namespace {

using layer::dispatchKey;
using layer::findLinkRecord;

// When a caller asks for this layer's own device extensions by this name,
// enumerateDeviceExtensions answers with the added extension alone.
constexpr const char* kLayerName = "VK_LAYER_KESTRELUNE_test_semaphore_fd";
// The one device extension this layer adds on top of what the driver offers.
constexpr const char* kExtension = VK_KHR_EXTERNAL_SEMAPHORE_FD_EXTENSION_NAME;

// Casts a generic function pointer to its typed form; a null pointer stays null.
template <class Function>
Function lookup(PFN_vkVoidFunction function) {
    return reinterpret_cast<Function>(function);
}

// Finds the instance record of a GPU registered by createInstance, or null for an unknown GPU. The
// pointer is used after the lock is released.
InstanceRecord* instanceOf(VkPhysicalDevice physicalDevice) {
    std::lock_guard lock(state().mutex);
    auto it = state().physicalDevices.find(physicalDevice);
    return it == state().physicalDevices.end() ? nullptr : it->second;
}

// Follows Vulkan's two-call pattern: with no array it reports the full count, and otherwise it
// writes at most *count entries. For example, three entries with *count = 2 writes two and returns
// VK_INCOMPLETE.
VkResult copyOut(const std::vector<VkExtensionProperties>& list, uint32_t* count,
                 VkExtensionProperties* properties) {
    if (!properties) {
        *count = static_cast<uint32_t>(list.size());
        return VK_SUCCESS;
    }
    const uint32_t written = std::min<uint32_t>(*count, static_cast<uint32_t>(list.size()));
    std::copy_n(list.begin(), written, properties);
    *count = written;
    return written < list.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

// Calls down the chain first and registers nothing if that fails. On success it keeps the next
// layer's functions and maps each of the instance's GPUs to the new record, so later
// physical-device calls can find them.
VkResult VKAPI_CALL createInstance(const VkInstanceCreateInfo* info,
                                   const VkAllocationCallbacks* allocator, VkInstance* instance) {
    auto* link = findLinkRecord<layer::LayerInstanceCreateInfo>(
        info->pNext, VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO, layer::kLayerLinkInfo);
    if (!link || !link->u.pLayerInfo) return VK_ERROR_INITIALIZATION_FAILED;
    const PFN_vkGetInstanceProcAddr next = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    // Advances the loader's link before calling down, so the layer below finds its own entry at
    // the head of the chain.
    link->u.pLayerInfo = link->u.pLayerInfo->pNext;
    auto create = lookup<PFN_vkCreateInstance>(next(VK_NULL_HANDLE, "vkCreateInstance"));
    const VkResult result = create(info, allocator, instance);
    if (result != VK_SUCCESS) return result;

    auto record = std::make_unique<InstanceRecord>();
    record->instance = *instance;
    record->next = next;
    // Every lookup after creation resolves against the instance just made.
    auto get = [&](const char* name) { return next(*instance, name); };
    record->destroyInstance = lookup<PFN_vkDestroyInstance>(get("vkDestroyInstance"));
    record->enumerateDeviceExtensions = lookup<PFN_vkEnumerateDeviceExtensionProperties>(
        get("vkEnumerateDeviceExtensionProperties"));
    record->externalSemaphoreProperties =
        lookup<PFN_vkGetPhysicalDeviceExternalSemaphoreProperties>(
            get("vkGetPhysicalDeviceExternalSemaphoreProperties"));
    record->externalSemaphorePropertiesKhr =
        lookup<PFN_vkGetPhysicalDeviceExternalSemaphoreProperties>(
            get("vkGetPhysicalDeviceExternalSemaphorePropertiesKHR"));
    record->properties2 =
        lookup<PFN_vkGetPhysicalDeviceProperties2>(get("vkGetPhysicalDeviceProperties2"));
    record->properties2Khr =
        lookup<PFN_vkGetPhysicalDeviceProperties2>(get("vkGetPhysicalDeviceProperties2KHR"));
    auto enumerate = lookup<PFN_vkEnumeratePhysicalDevices>(get("vkEnumeratePhysicalDevices"));
    const auto gpus = kestrelune::enumerateVulkan<VkPhysicalDevice>(enumerate, *instance);
    // copyIndex is filled only in second-GPU mode; when it is empty, answerProperties2 never
    // rewrites UUIDs.
    if (secondGpuEnabled())
        record->copyIndex = copyIndices(
            gpus, lookup<PFN_vkGetPhysicalDeviceProperties>(get("vkGetPhysicalDeviceProperties")));

    // The lock is taken only after every call down has returned.
    std::lock_guard lock(state().mutex);
    for (VkPhysicalDevice gpu : gpus)
        state().physicalDevices[gpu] = record.get();
    // The instances map owns the record; the GPU entries hold plain pointers to it.
    state().instances[dispatchKey(*instance)] = std::move(record);
    return VK_SUCCESS;
}

// Unregisters the record under the lock, then destroys the instance below without holding it. The
// record stays alive until this function returns.
void VKAPI_CALL destroyInstance(VkInstance instance, const VkAllocationCallbacks* allocator) {
    if (!instance) return;
    std::unique_ptr<InstanceRecord> record;
    {
        std::lock_guard lock(state().mutex);
        auto it = state().instances.find(dispatchKey(instance));
        if (it == state().instances.end()) return;
        record = std::move(it->second);
        state().instances.erase(it);
        // Drops every GPU entry that points at this record, so instanceOf cannot hand out the
        // freed record.
        std::erase_if(state().physicalDevices,
                      [&](const auto& entry) { return entry.second == record.get(); });
    }
    record->destroyInstance(instance, allocator);
    stopWorkerIfIdle();
}

// Returns three kinds of answer: a query for this layer's name gets only the added extension, a
// query naming another layer goes down the chain, and a query with no layer name gets the driver's
// list with the extension appended.
VkResult VKAPI_CALL enumerateDeviceExtensions(VkPhysicalDevice physicalDevice,
                                              const char* layerName, uint32_t* count,
                                              VkExtensionProperties* properties) {
    VkExtensionProperties ours{};
    std::strncpy(ours.extensionName, kExtension, VK_MAX_EXTENSION_NAME_SIZE - 1);
    ours.specVersion = VK_KHR_EXTERNAL_SEMAPHORE_FD_SPEC_VERSION;
    if (layerName && std::strcmp(layerName, kLayerName) == 0)
        return copyOut({ours}, count, properties);

    InstanceRecord* record = instanceOf(physicalDevice);
    if (!record) return VK_ERROR_INITIALIZATION_FAILED;
    if (layerName)
        return record->enumerateDeviceExtensions(physicalDevice, layerName, count, properties);
    uint32_t below = 0;
    // First call counts; only VK_SUCCESS lets it continue.
    VkResult result = record->enumerateDeviceExtensions(physicalDevice, nullptr, &below, nullptr);
    if (result != VK_SUCCESS) return result;
    std::vector<VkExtensionProperties> list(below);
    result = record->enumerateDeviceExtensions(physicalDevice, nullptr, &below, list.data());
    // The second call may return VK_INCOMPLETE if the count changed; that is accepted, and the
    // list is trimmed to what was written.
    if (result < 0) return result;
    list.resize(below);
    const bool offered = std::any_of(list.begin(), list.end(), [](const auto& e) {
        return std::strcmp(e.extensionName, kExtension) == 0;
    });
    // The extension is added only when the driver does not already list it, so it never appears
    // twice.
    if (!offered) list.push_back(ours);
    return copyOut(list, count, properties);
}

// Opaque fds of timelines are what the stand-in shares; everything else is
// the driver's answer.
void answerSemaphoreProperties(VkPhysicalDevice physicalDevice,
                               const VkPhysicalDeviceExternalSemaphoreInfo* info,
                               VkExternalSemaphoreProperties* properties, bool khr) {
    // Walks the input chain for a semaphore-type struct; without one, the query is about a binary
    // semaphore.
    const VkBaseInStructure* node = static_cast<const VkBaseInStructure*>(info->pNext);
    while (node && node->sType != VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO)
        node = node->pNext;
    const bool timeline =
        node && reinterpret_cast<const VkSemaphoreTypeCreateInfo*>(node)->semaphoreType ==
                    VK_SEMAPHORE_TYPE_TIMELINE;
    // A timeline semaphore with opaque fds is answered here as both exportable and importable.
    if (timeline && info->handleType == VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT) {
        properties->exportFromImportedHandleTypes = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT;
        properties->compatibleHandleTypes = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT;
        properties->externalSemaphoreFeatures = VK_EXTERNAL_SEMAPHORE_FEATURE_EXPORTABLE_BIT |
                                                VK_EXTERNAL_SEMAPHORE_FEATURE_IMPORTABLE_BIT;
        return;
    }
    InstanceRecord* record = instanceOf(physicalDevice);
    // Any other query goes to the core or KHR function below, matching the name the caller used.
    auto down = khr ? record->externalSemaphorePropertiesKhr : record->externalSemaphoreProperties;
    down(physicalDevice, info, properties);
}

void VKAPI_CALL externalSemaphoreProperties(VkPhysicalDevice physicalDevice,
                                            const VkPhysicalDeviceExternalSemaphoreInfo* info,
                                            VkExternalSemaphoreProperties* properties) {
    answerSemaphoreProperties(physicalDevice, info, properties, false);
}

void VKAPI_CALL externalSemaphorePropertiesKhr(VkPhysicalDevice physicalDevice,
                                               const VkPhysicalDeviceExternalSemaphoreInfo* info,
                                               VkExternalSemaphoreProperties* properties) {
    answerSemaphoreProperties(physicalDevice, info, properties, true);
}

// Fills the properties from below, then rewrites the device UUIDs of GPUs listed in copyIndex.
void answerProperties2(VkPhysicalDevice physicalDevice, VkPhysicalDeviceProperties2* properties,
                       bool khr) {
    InstanceRecord* record = instanceOf(physicalDevice);
    (khr ? record->properties2Khr : record->properties2)(physicalDevice, properties);
    const auto it = record->copyIndex.find(physicalDevice);
    if (it != record->copyIndex.end()) rewriteDeviceUuids(it->second, properties);
}

void VKAPI_CALL properties2(VkPhysicalDevice physicalDevice,
                            VkPhysicalDeviceProperties2* properties) {
    answerProperties2(physicalDevice, properties, false);
}

void VKAPI_CALL properties2Khr(VkPhysicalDevice physicalDevice,
                               VkPhysicalDeviceProperties2* properties) {
    answerProperties2(physicalDevice, properties, true);
}

// Mirrors createInstance: it takes the next layer's functions, advances the link, and registers
// the device only after creation below succeeds.
VkResult VKAPI_CALL createDevice(VkPhysicalDevice physicalDevice, const VkDeviceCreateInfo* info,
                                 const VkAllocationCallbacks* allocator, VkDevice* device) {
    auto* link = findLinkRecord<layer::LayerDeviceCreateInfo>(
        info->pNext, VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO, layer::kLayerLinkInfo);
    InstanceRecord* instance = instanceOf(physicalDevice);
    if (!link || !link->u.pLayerInfo || !instance) return VK_ERROR_INITIALIZATION_FAILED;
    const PFN_vkGetInstanceProcAddr nextInstance = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    const PFN_vkGetDeviceProcAddr next = link->u.pLayerInfo->pfnNextGetDeviceProcAddr;
    link->u.pLayerInfo = link->u.pLayerInfo->pNext;
    auto create = lookup<PFN_vkCreateDevice>(nextInstance(instance->instance, "vkCreateDevice"));

    // The driver has no such extension: it must not be asked for it.
    std::vector<const char*> extensions;
    bool fdEnabled = false;
    // Removes the added extension from the list passed down and remembers whether the application
    // enabled it.
    for (uint32_t i = 0; i < info->enabledExtensionCount; ++i) {
        if (std::strcmp(info->ppEnabledExtensionNames[i], kExtension) == 0)
            fdEnabled = true;
        else
            extensions.push_back(info->ppEnabledExtensionNames[i]);
    }
    // A copy with the filtered list; `extensions` stays in scope until after the call that reads
    // it.
    VkDeviceCreateInfo down = *info;
    down.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    down.ppEnabledExtensionNames = extensions.data();
    const VkResult result = create(physicalDevice, &down, allocator, device);
    if (result != VK_SUCCESS) return result;

    auto record = std::make_unique<DeviceRecord>();
    record->device = *device;
    record->next = next;
    record->fdEnabled = fdEnabled;
    // Tries the core name first and falls back to the KHR alias only when the core name returns
    // null and an alias is given.
    auto get = [&](const char* name, const char* khrName = nullptr) {
        PFN_vkVoidFunction f = next(*device, name);
        return f || !khrName ? f : next(*device, khrName);
    };
    record->destroyDevice = lookup<PFN_vkDestroyDevice>(get("vkDestroyDevice"));
    record->createSemaphore = lookup<PFN_vkCreateSemaphore>(get("vkCreateSemaphore"));
    record->destroySemaphore = lookup<PFN_vkDestroySemaphore>(get("vkDestroySemaphore"));
    record->queueSubmit = lookup<PFN_vkQueueSubmit>(get("vkQueueSubmit"));
    record->queueSubmit2 = lookup<PFN_vkQueueSubmit2>(get("vkQueueSubmit2", "vkQueueSubmit2KHR"));
    record->waitSemaphores =
        lookup<PFN_vkWaitSemaphores>(get("vkWaitSemaphores", "vkWaitSemaphoresKHR"));
    record->signalSemaphore =
        lookup<PFN_vkSignalSemaphore>(get("vkSignalSemaphore", "vkSignalSemaphoreKHR"));
    record->counterValue = lookup<PFN_vkGetSemaphoreCounterValue>(
        get("vkGetSemaphoreCounterValue", "vkGetSemaphoreCounterValueKHR"));
    record->deviceWaitIdle = lookup<PFN_vkDeviceWaitIdle>(get("vkDeviceWaitIdle"));
    record->queueWaitIdle = lookup<PFN_vkQueueWaitIdle>(get("vkQueueWaitIdle"));

    std::lock_guard lock(state().mutex);
    // The devices map owns the record, under the device's dispatch key.
    state().devices[dispatchKey(*device)] = std::move(record);
    return VK_SUCCESS;
}

// Settles the device's semaphores and removes its record under the lock, as forgetDeviceSemaphores
// requires, then destroys the device below outside the lock.
void VKAPI_CALL destroyDevice(VkDevice device, const VkAllocationCallbacks* allocator) {
    if (!device) return;
    std::unique_ptr<DeviceRecord> record;
    {
        std::lock_guard lock(state().mutex);
        auto it = state().devices.find(dispatchKey(device));
        if (it == state().devices.end()) return;
        forgetDeviceSemaphores(it->second.get());
        record = std::move(it->second);
        state().devices.erase(it);
    }
    record->destroyDevice(device, allocator);
    stopWorkerIfIdle();
}

// These functions are answered here whatever the instance, including the null instance the loader
// uses to find vkCreateInstance. The lookup is a linear name comparison over the seven entries.
PFN_vkVoidFunction ownInstanceCall(const char* name) {
    struct Entry {
        const char* name;
        PFN_vkVoidFunction function;
    };
// Each entry casts the function to the generic pointer type that lookups return.
#define STAND_IN_ENTRY(name, function) \
    { name, reinterpret_cast<PFN_vkVoidFunction>(function) }
    static const Entry entries[] = {
        STAND_IN_ENTRY("vkGetInstanceProcAddr", getInstanceProcAddr),
        STAND_IN_ENTRY("vkCreateInstance", createInstance),
        STAND_IN_ENTRY("vkDestroyInstance", destroyInstance),
        STAND_IN_ENTRY("vkEnumerateDeviceExtensionProperties", enumerateDeviceExtensions),
        STAND_IN_ENTRY("vkCreateDevice", createDevice),
        STAND_IN_ENTRY("vkDestroyDevice", destroyDevice),
        STAND_IN_ENTRY("vkGetDeviceProcAddr", getDeviceProcAddr),
    };
#undef STAND_IN_ENTRY
    for (const Entry& e : entries)
        if (std::strcmp(e.name, name) == 0) return e.function;
    return nullptr;
}

}  // namespace

// Returns null for a null device, a null name or a device not registered by createDevice.
PFN_vkVoidFunction VKAPI_CALL getDeviceProcAddr(VkDevice device, const char* name) {
    if (!device || !name) return nullptr;
    DeviceRecord* record;
    {
        std::lock_guard lock(state().mutex);
        record = findDevice(dispatchKey(device));
    }
    if (!record) return nullptr;
    // These two are always this layer's own, so destruction and later lookups keep passing through
    // it.
    if (std::strcmp(name, "vkGetDeviceProcAddr") == 0 || std::strcmp(name, "vkDestroyDevice") == 0)
        return ownInstanceCall(name);
    // The extension's own functions exist only here; the others are ours
    // only where the driver has them for this device.
    const PFN_vkVoidFunction below = record->next(device, name);
    // Semaphore functions are ours only if the driver has them for this device or they are the fd
    // functions, which exist only here. Submit functions are ours only where the driver has them.
    if (PFN_vkVoidFunction ours = semaphoreCall(name, record->fdEnabled)) {
        const bool fdFunction = std::strstr(name, "SemaphoreFdKHR") != nullptr;
        if (below || fdFunction) return ours;
    }
    if (PFN_vkVoidFunction ours = submitCall(name); ours && below) return ours;
    // Anything not intercepted goes straight to the layer below.
    return below;
}

PFN_vkVoidFunction VKAPI_CALL getInstanceProcAddr(VkInstance instance, const char* name) {
    if (!name) return nullptr;
    // Own functions come first, before the null-instance check, because vkCreateInstance is looked
    // up with no instance.
    if (PFN_vkVoidFunction ours = ownInstanceCall(name)) return ours;
    if (!instance) return nullptr;
    InstanceRecord* record;
    {
        std::lock_guard lock(state().mutex);
        auto it = state().instances.find(dispatchKey(instance));
        record = it == state().instances.end() ? nullptr : it->second.get();
    }
    if (!record) return nullptr;
    // The four property queries are intercepted only where the chain below provides them; the
    // Properties2 pair only in second-GPU mode.
    const PFN_vkVoidFunction below = record->next(instance, name);
    if (below && std::strcmp(name, "vkGetPhysicalDeviceExternalSemaphoreProperties") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(externalSemaphoreProperties);
    if (below && std::strcmp(name, "vkGetPhysicalDeviceExternalSemaphorePropertiesKHR") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(externalSemaphorePropertiesKhr);
    if (below && secondGpuEnabled() && std::strcmp(name, "vkGetPhysicalDeviceProperties2") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(properties2);
    if (below && secondGpuEnabled() && std::strcmp(name, "vkGetPhysicalDeviceProperties2KHR") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(properties2Khr);
    return below;
}

}  // namespace kestrelune::test::semaphore_fd

namespace stand_in = kestrelune::test::semaphore_fd;

// The exported names only forward to the namespaced functions.
STAND_IN_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetInstanceProcAddr(VkInstance instance,
                                                                               const char* name) {
    return stand_in::getInstanceProcAddr(instance, name);
}

STAND_IN_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetDeviceProcAddr(VkDevice device,
                                                                             const char* name) {
    return stand_in::getDeviceProcAddr(device, name);
}

// Rejects a struct of the wrong type and lowers a newer loader version to the one this layer
// supports; an older version is left as it is.
STAND_IN_EXPORT VKAPI_ATTR VkResult VKAPI_CALL
vkNegotiateLoaderLayerInterfaceVersion(kestrelune::layer::NegotiateLayerInterface* interface) {
    if (!interface || interface->sType != kestrelune::layer::kNegotiateInterfaceStruct)
        return VK_ERROR_INITIALIZATION_FAILED;
    if (interface->loaderLayerInterfaceVersion > kestrelune::layer::kLayerInterfaceVersion)
        interface->loaderLayerInterfaceVersion = kestrelune::layer::kLayerInterfaceVersion;
    // Our own functions, not the exported names: in a program linked with
    // the loader those names resolve to the loader's own.
    interface->pfnGetInstanceProcAddr = stand_in::getInstanceProcAddr;
    interface->pfnGetDeviceProcAddr = stand_in::getDeviceProcAddr;
    // This layer intercepts no physical-device functions through the loader's physical-device
    // lookup.
    interface->pfnGetPhysicalDeviceProcAddr = nullptr;
    return VK_SUCCESS;
}
