/*
 * Creates and destroys the game's device as a layer. Creation reads the next layer's functions
 * from the loader's link record and first tries a create info widened by augmentDeviceCreateInfo.
 * It then retries without present timing, and finally falls back to the game's own create info. On
 * success it builds a DeviceRecord with its GameDevice and registers it under the device's
 * dispatch key. Destruction removes the record, tears its objects down outside the registry lock,
 * then calls the next layer's vkDestroyDevice.
 */
#include "layer/device_entry.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "layer/device_facts.h"
#include "layer/device_plan.h"
#include "layer/environment.h"
#include "layer/guard.h"
#include "layer/loader_interface.h"
#include "layer/registries.h"

namespace kestrelune::layer {

namespace {

// What creation achieved, for the GameDevice.
struct Achieved {
    // All three stay false when the device came from the game's own create info.
    bool canShareFrames = false;
    bool hostMemoryImport = false;
    bool presentTiming = false;
};

std::unique_ptr<DeviceRecord> describeDevice(VkDevice device, VkPhysicalDevice physicalDevice,
                                             InstanceRecord* instanceRecord,
                                             PFN_vkGetDeviceProcAddr next, EnabledApi enabled) {
    auto record = std::make_unique<DeviceRecord>();
    record->device = device;
    record->physicalDevice = physicalDevice;
    record->instanceRecord = instanceRecord;
    record->vkGetDeviceProcAddr = next;
    // The dispatch table is filled before `enabled` is moved into the record, since its version is
    // read here.
    fillDeviceDispatch(*record, next, device, enabled.version);
    record->enabled = std::move(enabled);
    record->forwardGetSwapchainImagesKHR = record->vkGetSwapchainImagesKHR;
    // Without a tracker, findDepthImage returns nothing for this device.
    if (depthTrackingEnabled()) record->depthTracker = makeDepthTracker();
    return record;
}

// The physical device's own version, when the instance can ask for it.
std::optional<std::uint32_t> physicalDeviceVersion(VkPhysicalDevice physicalDevice,
                                                   const InstanceRecord* instanceRecord) {
    if (!instanceRecord || !instanceRecord->vkGetPhysicalDeviceProperties) return std::nullopt;
    VkPhysicalDeviceProperties properties{};
    instanceRecord->vkGetPhysicalDeviceProperties(physicalDevice, &properties);
    return properties.apiVersion;
}

// The lower of the instance's and the device's version; the newest core
// version the layer knows when the instance is unknown.
std::uint32_t effectiveApiVersion(const InstanceRecord* instanceRecord,
                                  std::optional<std::uint32_t> deviceVersion) {
    // For example, an instance at 1.3 and a device at 1.2 give 1.2; without a device version, the
    // instance's own is used.
    if (!instanceRecord) return VK_API_VERSION_1_3;
    if (!deviceVersion) return instanceRecord->api.version;
    return std::min(*deviceVersion, instanceRecord->api.version);
}

std::unique_ptr<GameDevice> describeGameDevice(const DeviceRecord& record,
                                               PFN_SetDeviceLoaderData setLoaderData,
                                               const Achieved& achieved,
                                               std::optional<std::uint32_t> deviceVersion) {
    auto game = std::make_unique<GameDevice>();
    game->device = record.device;
    game->physicalDevice = record.physicalDevice;
    game->setDeviceLoaderData = setLoaderData;
    game->canShareFrames = achieved.canShareFrames;
    game->hostMemoryImport = achieved.hostMemoryImport;
    game->presentTiming = achieved.presentTiming;
    takeDeviceFunctions(*game, record);
    if (const InstanceRecord* instanceRecord = record.instanceRecord) {
        game->vkGetPhysicalDeviceMemoryProperties =
            instanceRecord->vkGetPhysicalDeviceMemoryProperties;
        game->vkGetPhysicalDeviceFormatProperties =
            instanceRecord->vkGetPhysicalDeviceFormatProperties;
        // The UUID names the GPU in profiles.
        if (instanceRecord->vkGetPhysicalDeviceProperties2 &&
            deviceIdQueryable(instanceRecord->api, deviceVersion.value_or(VK_API_VERSION_1_0))) {
            VkPhysicalDeviceIDProperties id{};
            id.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES;
            VkPhysicalDeviceProperties2 properties{};
            properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
            properties.pNext = &id;
            instanceRecord->vkGetPhysicalDeviceProperties2(record.physicalDevice, &properties);
            std::memcpy(game->deviceUUID.data(), id.deviceUUID, VK_UUID_SIZE);
        }
    }
    return game;
}

VkResult createDevice(VkPhysicalDevice physicalDevice, const VkDeviceCreateInfo* createInfo,
                      const VkAllocationCallbacks* allocator, VkDevice* device) {
    if (!createInfo) return VK_ERROR_INITIALIZATION_FAILED;
    auto* link = findLinkRecord<LayerDeviceCreateInfo>(
        createInfo->pNext, VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO, kLayerLinkInfo);
    // Without a complete link the layer cannot call down, so creation fails before anything is
    // created.
    if (!link || !link->u.pLayerInfo || !link->u.pLayerInfo->pfnNextGetInstanceProcAddr ||
        !link->u.pLayerInfo->pfnNextGetDeviceProcAddr)
        return VK_ERROR_INITIALIZATION_FAILED;
    PFN_vkGetInstanceProcAddr nextInstance = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    PFN_vkGetDeviceProcAddr nextDevice = link->u.pLayerInfo->pfnNextGetDeviceProcAddr;
    LayerDeviceLink* afterUs = link->u.pLayerInfo->pNext;
    link->u.pLayerInfo = afterUs;

    InstanceRecord* instanceRecord = findInstanceOfPhysicalDevice(physicalDevice);
    auto* callback = findLinkRecord<LayerDeviceCreateInfo>(
        createInfo->pNext, VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO, kLoaderDataCallback);
    // A missing loader-data callback leaves setLoaderData null in the GameDevice.
    PFN_SetDeviceLoaderData setLoaderData = callback ? callback->u.pfnSetDeviceLoaderData : nullptr;

    VkInstance instance = instanceRecord ? instanceRecord->instance : VK_NULL_HANDLE;
    auto nextCreate =
        reinterpret_cast<PFN_vkCreateDevice>(nextInstance(instance, "vkCreateDevice"));
    // Returns without writing *device when the next layer offers no vkCreateDevice.
    if (!nextCreate) return VK_ERROR_EXTENSION_NOT_PRESENT;
    // The layer below advances the link as it passes the call on; every
    // attempt must start from the link that follows this layer.
    auto attempt = [&](const VkDeviceCreateInfo* info) {
        link->u.pLayerInfo = afterUs;
        return nextCreate(physicalDevice, info, allocator, device);
    };

    Achieved achieved;
    VkResult result = VK_ERROR_INITIALIZATION_FAILED;
    bool created = false;
    // Asked once: the plan and the records both need it.
    const auto deviceVersion = physicalDeviceVersion(physicalDevice, instanceRecord);
    // An unknown instance, or one whose record is marked engineInstance, gets no extension plan:
    // it goes straight to the game's create info with nothing achieved.
    if (instanceRecord && !instanceRecord->engineInstance) {
        const DeviceFacts facts =
            readDeviceFacts(physicalDevice, deviceVersion, *instanceRecord, instanceRecord->api);
        auto plan = std::make_unique<DeviceExtensionPlan>();
        augmentDeviceCreateInfo(facts, *createInfo, true, *plan);
        const bool firstHadPresentTiming = plan->presentTiming;
        if (plan->usable) created = (result = attempt(&plan->createInfo)) == VK_SUCCESS;
        // A retry happens only when the first plan had presentTiming set. The plan is cleared and
        // rebuilt with the third argument false.
        if (!created && firstHadPresentTiming) {
            plan->clear();
            augmentDeviceCreateInfo(facts, *createInfo, false, *plan);
            if (plan->usable) created = (result = attempt(&plan->createInfo)) == VK_SUCCESS;
        }
        // achieved is read from the plan of whichever attempt succeeded.
        if (created) achieved = {true, plan->hostMemoryImport, plan->presentTiming};
    }
    // When no plan was usable or every widened attempt failed, the game's unchanged create info is
    // tried, and its result, success or error, is what the game gets.
    if (!created) result = attempt(createInfo);
    if (result != VK_SUCCESS) return result;

    // A record left under a reused key belongs to a device that is gone. It
    // goes, with everything it owned, once the registry lock is released:
    // its objects' destructors wait for the GPU and join threads.
    std::unique_ptr<DeviceRecord> replaced;
    try {
        // The record's version is the lower of instance and device versions, and its enabled
        // extensions are the game's own list, not the plan's additions.
        auto record = describeDevice(
            *device, physicalDevice, instanceRecord, nextDevice,
            enabledApiOf(effectiveApiVersion(instanceRecord, deviceVersion),
                         createInfo->enabledExtensionCount, createInfo->ppEnabledExtensionNames));
        record->gameDevice = describeGameDevice(*record, setLoaderData, achieved, deviceVersion);
        // The lock covers only the swap in the map; the records are built before it.
        std::lock_guard lock(registryMutex());
        auto& slot = registries().devices[dispatchKey(*device)];
        replaced = std::move(slot);
        slot = std::move(record);
    } catch (...) {
        // Hand no device to the game that the layer cannot serve.
        if (auto destroy =
                reinterpret_cast<PFN_vkDestroyDevice>(nextDevice(*device, "vkDestroyDevice")))
            destroy(*device, allocator);
        *device = VK_NULL_HANDLE;
        // The device was destroyed and *device set to null before the exception goes on to
        // guardedResult.
        throw;
    }
    // The replaced record's objects are torn down here, after the lock is gone; the rest goes when
    // `replaced` leaves scope.
    if (replaced) replaced->destroySwapchainObjects();
    return VK_SUCCESS;
}

}  // namespace

VkResult VKAPI_CALL vkCreateDevice(VkPhysicalDevice physicalDevice,
                                   const VkDeviceCreateInfo* createInfo,
                                   const VkAllocationCallbacks* allocator, VkDevice* device) {
    // guardedResult is given VK_ERROR_INITIALIZATION_FAILED along with the call it wraps.
    return guardedResult("vkCreateDevice", VK_ERROR_INITIALIZATION_FAILED, [&] {
        return createDevice(physicalDevice, createInfo, allocator, device);
    });
}

void VKAPI_CALL vkDestroyDevice(VkDevice device, const VkAllocationCallbacks* allocator) {
    guardedVoid("vkDestroyDevice", [&] {
        std::unique_ptr<DeviceRecord> record;
        {
            std::lock_guard lock(registryMutex());
            auto node = registries().devices.extract(dispatchKey(device));
            // A device the registry does not hold returns here without calling down.
            if (!node) return;
            record = std::move(node.mapped());
        }
        // Its objects' destructors wait for the GPU and join threads, and
        // some look records up: the registry lock is released first.
        PFN_vkDestroyDevice destroy = record->vkDestroyDevice;
        record->destroySwapchainObjects();
        // The rest goes with the record: recorders, then the GameDevice.
        record.reset();
        // A null pointer from the dispatch table means nothing is called down.
        if (destroy) destroy(device, allocator);
    });
}

}  // namespace kestrelune::layer
