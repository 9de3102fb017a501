/*
 * Creates and destroys Vulkan instances through the loader's layer chain, and keeps the records
 * the rest of the layer looks up. createInstance advances the loader link and tries the game's
 * request with extensions added, dropping them on refusal. describeInstance builds a record and
 * registerInstance files it, with its physical devices, in registries() under registryMutex(). The
 * first non-engine instance also fills the process-wide settings under their own mutex, taken
 * after the registry lock is released. The property hooks and nextInstanceProcAddr find their
 * record by dispatch key or physical device.
 */
#include "layer/instance.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "common/env.h"
#include "common/vk_enumerate.h"
#include "layer/enabled_api.h"
#include "layer/exit_cleanup.h"
#include "layer/gpu_override.h"
#include "layer/guard.h"
#include "layer/loader_interface.h"
#include "layer/process_name.h"
#include "layer/profile.h"
#include "layer/registries.h"
#include "layer/settings.h"

namespace kestrelune::layer {

namespace {

// A null on either side never matches, so a null extension or application name compares unequal.
bool sameText(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}

// Casts what the next layer returns for `name`, which is null when it has no such command.
template <class Fn>
Fn lookup(PFN_vkGetInstanceProcAddr next, VkInstance instance, const char* name) {
    return reinterpret_cast<Fn>(next(instance, name));
}

// `created` is what the instance was made with (the game's request plus
// what the layer added); only the game's own request decides what the layer
// answers for the game.
std::unique_ptr<InstanceRecord> describeInstance(VkInstance instance,
                                                 PFN_vkGetInstanceProcAddr next,
                                                 const VkInstanceCreateInfo& created,
                                                 const VkInstanceCreateInfo& gameInfo) {
    auto record = std::make_unique<InstanceRecord>();
    record->instance = instance;
    // Taken from `created`, the extensions actually enabled, so the dispatch below may use the
    // layer's additions.
    record->api = instanceApiOf(created);
    // Uses the game's version and list only, so additions never show up as enabled for the game.
    record->enabled = enabledApiOf(instanceApiOf(gameInfo).version, gameInfo.enabledExtensionCount,
                                   gameInfo.ppEnabledExtensionNames);
    record->vkGetInstanceProcAddr = next;
    fillInstanceDispatch(*record, next, instance, record->api);
    return record;
}

// The physical devices of `instance` as the next layer lists them.
std::vector<VkPhysicalDevice> listPhysicalDevices(VkInstance instance,
                                                  PFN_vkEnumeratePhysicalDevices enumerate) {
    // Without the command the instance is registered with no physical devices.
    if (!enumerate) return {};
    return enumerateVulkan<VkPhysicalDevice>(enumerate, instance);
}

// Registers the created instance and, at the first instance of this load,
// fills the process-wide settings. Returns with nothing registered when it
// throws.
void registerInstance(std::unique_ptr<InstanceRecord> fresh, const LoadedConfig& loaded) {
    // Read before `fresh` is moved into the map, after which it is empty.
    VkInstance instance = fresh->instance;
    void* key = dispatchKey(instance);
    auto enumerate = fresh->vkEnumeratePhysicalDevices;
    const bool engine = fresh->engineInstance;

    std::lock_guard lock(registryMutex());
    Registries& all = registries();
    try {
        // operator[] makes an empty slot for a new key.
        auto& slot = all.instances[key];
        // A record left under a reused key is overwritten in place, so the
        // physical devices that point at it stay valid.
        if (slot)
            *slot = std::move(*fresh);
        else
            slot = std::move(fresh);
        InstanceRecord* record = slot.get();
        for (VkPhysicalDevice physicalDevice : listPhysicalDevices(instance, enumerate)) {
            // Null handles are skipped; a device listed again is pointed at this record.
            if (physicalDevice) all.physicalDevices[physicalDevice] = record;
        }
    } catch (...) {
        auto it = all.instances.find(key);
        if (it != all.instances.end()) {
            std::erase_if(all.physicalDevices,
                          [&](const auto& entry) { return entry.second == it->second.get(); });
            all.instances.erase(it);
        }
        throw;
    }

    nextInstanceLookup.store(&nextInstanceProcAddr);
    // Engine instances neither touch the settings nor register the exit cleanup.
    if (engine) return;
    // The instance is registered and usable now; trouble with the profile
    // must not take it away from the game.
    guardedVoid("vkCreateInstance", [&] {
        LayerSettings& s = settings();
        std::lock_guard settingsLock(s.mutex);
        // Only the first non-engine instance of the process sets the name, pid and profile; later
        // ones leave them.
        if (s.initialised) return;
        s.initialised = true;
        s.programName = processName();
        s.pid = ::getpid();
        // Without this variable the process stays unhooked until a hook command arrives.
        if (envIsOne("KESTRELUNE")) {
            s.active = true;
            applyProfile("auto", loaded);
        }
    });
    // Guarded on its own, so a failure in the settings block does not skip it.
    guardedVoid("vkCreateInstance", [] { registerHookFileCleanup(); });
}

VkResult createInstance(const VkInstanceCreateInfo* createInfo,
                        const VkAllocationCallbacks* allocator, VkInstance* instance) {
    // Nothing is passed on without create info.
    if (!createInfo) return VK_ERROR_INITIALIZATION_FAILED;
    auto* link = findLinkRecord<LayerInstanceCreateInfo>(
        createInfo->pNext, VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO, kLayerLinkInfo);
    // The loader's link record for this layer is required; without it the next layer cannot be
    // reached.
    if (!link || !link->u.pLayerInfo || !link->u.pLayerInfo->pfnNextGetInstanceProcAddr)
        return VK_ERROR_INITIALIZATION_FAILED;
    PFN_vkGetInstanceProcAddr next = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    LayerInstanceLink* afterUs = link->u.pLayerInfo->pNext;
    // Advanced before the next vkCreateInstance runs, as the loader's chain requires.
    link->u.pLayerInfo = afterUs;
    auto nextCreate = lookup<PFN_vkCreateInstance>(next, VK_NULL_HANDLE, "vkCreateInstance");
    // Nothing below this layer can create the instance.
    if (!nextCreate) return VK_ERROR_EXTENSION_NOT_PRESENT;

    // The layer below advances the link as it passes the call on; every
    // attempt must start from the link that follows this layer.
    auto attempt = [&](const VkInstanceCreateInfo* info) {
        link->u.pLayerInfo = afterUs;
        return nextCreate(info, allocator, instance);
    };

    const bool engine = isEngineInstance(*createInfo);
    // A copy of the game's names that each attempt list extends.
    std::vector<const char*> extensions(
        createInfo->ppEnabledExtensionNames,
        createInfo->ppEnabledExtensionNames + createInfo->enabledExtensionCount);
    auto enabled = [&](const char* wanted) {
        return std::any_of(extensions.begin(), extensions.end(),
                           [&](const char* name) { return sameText(name, wanted); });
    };
    // A program without surfaces (compute, video) gets nothing added: the
    // additions serve swapchains only.
    const InstanceAdditions additions =
        engine || !enabled(kSurface)
            ? InstanceAdditions{}
            : instanceAdditions(instanceApiOf(*createInfo).version,
                                [&](const char* name) { return enabled(name); });
    // Starts as whether the game enabled the query itself; a successful attempt with surface
    // additions sets it.
    bool hasSurfaceCapabilities2 = enabled(kSurfaceCapabilities2);
    // Each refused attempt drops a group: the external capabilities first,
    // then the surface capabilities, down to exactly the game's request.
    std::vector<std::vector<const char*>> attempts;
    // Example: a Vulkan 1.0 game that enabled only the surface extensions gets three tries: its
    // names plus surface capabilities 2 and the three external-capability names, then its names
    // plus surface capabilities 2, then its own request.
    if (!additions.externalCapabilities.empty()) {
        std::vector<const char*> all = extensions;
        all.insert(all.end(), additions.surface.begin(), additions.surface.end());
        all.insert(all.end(), additions.externalCapabilities.begin(),
                   additions.externalCapabilities.end());
        attempts.push_back(std::move(all));
    }
    if (!additions.surface.empty()) {
        std::vector<const char*> surface = extensions;
        surface.insert(surface.end(), additions.surface.begin(), additions.surface.end());
        attempts.push_back(std::move(surface));
    }
    VkResult result = VK_ERROR_INITIALIZATION_FAILED;
    // Keeps the info of the attempt that succeeded, so describeInstance sees exactly what was
    // enabled.
    VkInstanceCreateInfo created = *createInfo;
    for (const std::vector<const char*>& list : attempts) {
        created = *createInfo;
        created.enabledExtensionCount = static_cast<std::uint32_t>(list.size());
        created.ppEnabledExtensionNames = list.data();
        result = attempt(&created);
        if (result == VK_SUCCESS) {
            if (!additions.surface.empty()) hasSurfaceCapabilities2 = true;
            break;
        }
    }
    // Also taken when there was nothing to add; `created` is reset so the record matches the
    // game's own request.
    if (attempts.empty() || result != VK_SUCCESS) {
        created = *createInfo;
        result = attempt(createInfo);
    }
    // The game gets the result of its own request.
    if (result != VK_SUCCESS) return result;

    try {
        auto record = describeInstance(*instance, next, created, *createInfo);
        record->hasSurfaceCapabilities2 = hasSurfaceCapabilities2;
        record->engineInstance = engine;
        // Read once for this creation: the GPU report and, at the first
        // instance, the profile both come from it.
        LoadedConfig loaded;
        // Engine instances get an empty LoadedConfig and no GPU override.
        if (!engine) {
            loaded = loadLayerConfig();
            record->gpuOverride = decideGpuOverride(processName(), loaded.config);
        }
        registerInstance(std::move(record), loaded);
    } catch (...) {
        // Hand no instance to the game that the layer cannot serve.
        if (auto destroy = lookup<PFN_vkDestroyInstance>(next, *instance, "vkDestroyInstance"))
            destroy(*instance, allocator);
        *instance = VK_NULL_HANDLE;
        // The rethrow reaches the guardedResult in vkCreateInstance, whose fallback is
        // VK_ERROR_INITIALIZATION_FAILED.
        throw;
    }
    return VK_SUCCESS;
}

template <class Properties>
void queryWithOverride(const char* entry, VkPhysicalDevice physicalDevice, Properties* properties) {
    guardedVoid(entry, [&] {
        // An unknown device, or a record without the command, leaves `properties` as the caller
        // passed it.
        InstanceRecord* record = findInstanceOfPhysicalDevice(physicalDevice);
        if (!record) return;
        // Chooses at compile time between the core structure and the one nested in
        // VkPhysicalDeviceProperties2.
        if constexpr (std::is_same_v<Properties, VkPhysicalDeviceProperties>) {
            if (!record->vkGetPhysicalDeviceProperties) return;
            record->vkGetPhysicalDeviceProperties(physicalDevice, properties);
            if (record->gpuOverride && properties)
                applyGpuOverride(*properties, *record->gpuOverride);
        } else {
            if (!record->vkGetPhysicalDeviceProperties2) return;
            record->vkGetPhysicalDeviceProperties2(physicalDevice, properties);
            if (record->gpuOverride && properties)
                applyGpuOverride(properties->properties, *record->gpuOverride);
        }
    });
}

}  // namespace

// Both names must match exactly; missing application info means a game instance.
bool isEngineInstance(const VkInstanceCreateInfo& createInfo) {
    const VkApplicationInfo* app = createInfo.pApplicationInfo;
    return app && sameText(app->pApplicationName, kEngineApplicationName) &&
           sameText(app->pEngineName, kEngineEngineName);
}

VkResult VKAPI_CALL vkCreateInstance(const VkInstanceCreateInfo* createInfo,
                                     const VkAllocationCallbacks* allocator, VkInstance* instance) {
    return guardedResult("vkCreateInstance", VK_ERROR_INITIALIZATION_FAILED,
                         [&] { return createInstance(createInfo, allocator, instance); });
}

void VKAPI_CALL vkDestroyInstance(VkInstance instance, const VkAllocationCallbacks* allocator) {
    guardedVoid("vkDestroyInstance", [&] {
        // Copied under the lock and called after releasing it, so no Vulkan call runs with
        // registryMutex() held.
        PFN_vkDestroyInstance destroy = nullptr;
        {
            std::lock_guard lock(registryMutex());
            Registries& all = registries();
            auto it = all.instances.find(dispatchKey(instance));
            // An instance the layer never registered is not passed on to the next layer.
            if (it == all.instances.end()) return;
            destroy = it->second->vkDestroyInstance;
            InstanceRecord* record = it->second.get();
            // Its physical devices are dropped before the record they point at is freed.
            std::erase_if(all.physicalDevices,
                          [&](const auto& entry) { return entry.second == record; });
            all.instances.erase(it);
        }
        if (destroy) destroy(instance, allocator);
    });
}

void VKAPI_CALL vkGetPhysicalDeviceProperties(VkPhysicalDevice physicalDevice,
                                              VkPhysicalDeviceProperties* properties) {
    queryWithOverride("vkGetPhysicalDeviceProperties", physicalDevice, properties);
}

void VKAPI_CALL vkGetPhysicalDeviceProperties2(VkPhysicalDevice physicalDevice,
                                               VkPhysicalDeviceProperties2* properties) {
    queryWithOverride("vkGetPhysicalDeviceProperties2", physicalDevice, properties);
}

PFN_vkVoidFunction VKAPI_CALL nextInstanceProcAddr(VkInstance instance, const char* name) {
    return guardedValue<PFN_vkVoidFunction>("nextInstanceProcAddr", nullptr, [&] {
        // A null name or an unknown instance yields null.
        if (!name) return PFN_vkVoidFunction{};
        PFN_vkGetInstanceProcAddr next = nullptr;
        {
            std::lock_guard lock(registryMutex());
            auto& map = registries().instances;
            auto it = map.find(dispatchKey(instance));
            if (it == map.end()) return PFN_vkVoidFunction{};
            const InstanceRecord& record = *it->second;
            // The surface commands the layer itself calls were resolved at
            // creation; the loader's last link would now answer with this
            // layer's own hooks.
#define KESTRELUNE_RESOLVED(command) \
    if (std::strcmp(name, #command) == 0) return record.command;
            // Each listed command name is compared in turn and answered with the pointer stored in
            // the record.
            KESTRELUNE_INSTANCE_WINDOW_FUNCTIONS(KESTRELUNE_RESOLVED)
#undef KESTRELUNE_RESOLVED
            if (std::strcmp(name, "vkDestroySurfaceKHR") == 0)
                return reinterpret_cast<PFN_vkVoidFunction>(record.vkDestroySurfaceKHR);
            next = record.vkGetInstanceProcAddr;
        }
        // The lookup happens after the lock is released.
        return next ? next(instance, name) : PFN_vkVoidFunction{};
    });
}

}  // namespace kestrelune::layer
