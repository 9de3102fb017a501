// What a game's instance lets the layer call: its API version and whether it
// enabled the extension that carries the second-version property queries. A
// function promoted to core after the instance's version may only be called
// by its extension name, and only when that extension is enabled.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace kestrelune::layer {

struct InstanceApi {
    std::uint32_t version = VK_API_VERSION_1_0;  // as the game asked, 1.0 when it named none
    bool properties2Extension = false;           // VK_KHR_get_physical_device_properties2
    bool externalCapabilities =
        false;  // one of VK_KHR_external_{memory,semaphore,fence}_capabilities
};

// What the layer adds to a game's instance that uses surfaces: the surface
// capabilities query of the present-timing probe, and on a Vulkan 1.0
// instance the external memory and semaphore capabilities (with the
// properties2 query they require) without which a device may not share
// frames with the engine. Names the game enabled itself are left out.
struct InstanceAdditions {
    std::vector<const char*> surface;
    std::vector<const char*> externalCapabilities;
};
InstanceAdditions instanceAdditions(std::uint32_t gameApiVersion,
                                    const std::function<bool(const char*)>& gameEnabled);

// Reads the version and extensions of the game's create info.
InstanceApi instanceApiOf(const VkInstanceCreateInfo& createInfo);

// Whether VkPhysicalDeviceIDProperties may be chained into a properties
// query of a physical device of `physicalDeviceVersion`: a Vulkan 1.0
// instance with the properties2 extension may ask a device of 1.1 or newer
// for it, since a physical device's own version rules its queries.
bool deviceIdQueryable(const InstanceApi& api, std::uint32_t physicalDeviceVersion);

}  // namespace kestrelune::layer
