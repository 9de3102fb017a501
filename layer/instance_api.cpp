/*
 * Reads from a game's instance create info what the layer may call, chooses the extensions the
 * layer adds to it, and decides when a device ID may be queried. createInstance uses
 * instanceAdditions for its attempt lists and instanceApiOf for the record it keeps.
 */
#include "layer/instance_api.h"

#include <cstring>

#include "layer/enabled_api.h"

namespace kestrelune::layer {

InstanceApi instanceApiOf(const VkInstanceCreateInfo& createInfo) {
    InstanceApi api;
    // An apiVersion of 0 counts as unnamed and keeps the 1.0 default.
    if (createInfo.pApplicationInfo && createInfo.pApplicationInfo->apiVersion != 0)
        api.version = createInfo.pApplicationInfo->apiVersion;
    for (std::uint32_t i = 0; i < createInfo.enabledExtensionCount; ++i) {
        const char* name = createInfo.ppEnabledExtensionNames[i];
        // Null entries are skipped.
        if (!name) continue;
        if (std::strcmp(name, VK_KHR_GET_PHYSICAL_DEVICE_PROPERTIES_2_EXTENSION_NAME) == 0)
            api.properties2Extension = true;
        // Any one of the three names sets the flag.
        if (std::strcmp(name, VK_KHR_EXTERNAL_MEMORY_CAPABILITIES_EXTENSION_NAME) == 0 ||
            std::strcmp(name, VK_KHR_EXTERNAL_SEMAPHORE_CAPABILITIES_EXTENSION_NAME) == 0 ||
            std::strcmp(name, VK_KHR_EXTERNAL_FENCE_CAPABILITIES_EXTENSION_NAME) == 0)
            api.externalCapabilities = true;
    }
    return api;
}

InstanceAdditions instanceAdditions(std::uint32_t gameApiVersion,
                                    const std::function<bool(const char*)>& gameEnabled) {
    InstanceAdditions additions;
    // Added whatever the version, unless the game enabled it.
    if (!gameEnabled(kSurfaceCapabilities2)) additions.surface.push_back(kSurfaceCapabilities2);
    // From 1.1 these queries are core, so only older instances need the extensions; a 1.0 game
    // that already enabled properties2 gets only the memory and semaphore names.
    if (gameApiVersion < VK_API_VERSION_1_1) {
        for (const char* name : {VK_KHR_GET_PHYSICAL_DEVICE_PROPERTIES_2_EXTENSION_NAME,
                                 VK_KHR_EXTERNAL_MEMORY_CAPABILITIES_EXTENSION_NAME,
                                 VK_KHR_EXTERNAL_SEMAPHORE_CAPABILITIES_EXTENSION_NAME})
            if (!gameEnabled(name)) additions.externalCapabilities.push_back(name);
    }
    return additions;
}

bool deviceIdQueryable(const InstanceApi& api, std::uint32_t physicalDeviceVersion) {
    // A 1.0 instance with properties2 but no external-capability extension may query a device of
    // 1.2, but not one of 1.0.
    if (api.version >= VK_API_VERSION_1_1) return true;
    return api.properties2Extension &&
           (api.externalCapabilities || physicalDeviceVersion >= VK_API_VERSION_1_1);
}

}  // namespace kestrelune::layer
