/*
 * Asks the surface, through the next layer's instance functions kept in an InstanceRecord, for its
 * capabilities, present modes and present-timing support. Each query returns an empty result when
 * its function pointer is null or the call does not succeed, so a caller sees an unknown surface
 * rather than an error.
 */
#include "layer/swapchain/swapchain_surface.h"

#include <algorithm>

#include "common/present_timing_decls.h"

namespace kestrelune::layer {

std::optional<VkSurfaceCapabilitiesKHR> realSurfaceCapabilities(const InstanceRecord& instance,
                                                                VkPhysicalDevice physicalDevice,
                                                                VkSurfaceKHR surface) {
    if (!instance.vkGetPhysicalDeviceSurfaceCapabilitiesKHR) return std::nullopt;
    VkSurfaceCapabilitiesKHR capabilities{};
    if (instance.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physicalDevice, surface,
                                                           &capabilities) != VK_SUCCESS)
        return std::nullopt;
    return capabilities;
}

std::vector<VkPresentModeKHR> realPresentModes(const InstanceRecord& instance,
                                               VkPhysicalDevice physicalDevice,
                                               VkSurfaceKHR surface) {
    auto query = instance.vkGetPhysicalDeviceSurfacePresentModesKHR;
    if (!query) return {};
    std::uint32_t count = 0;
    // Standard two-call query: the first call only reports how many modes there are.
    if (query(physicalDevice, surface, &count, nullptr) != VK_SUCCESS) return {};
    std::vector<VkPresentModeKHR> modes(count);
    // A list that grew in between comes back incomplete; what arrived is
    // still the surface's.
    const VkResult result = query(physicalDevice, surface, &count, modes.data());
    if (result != VK_SUCCESS && result != VK_INCOMPLETE) return {};
    // The list is trimmed to the count that arrived and never grows past the allocated vector.
    modes.resize(std::min<std::size_t>(count, modes.size()));
    return modes;
}

TimingProbe probePresentTiming(const InstanceRecord& instance, VkPhysicalDevice physicalDevice,
                               VkSurfaceKHR surface) {
    if (!instance.hasSurfaceCapabilities2 || !instance.vkGetPhysicalDeviceSurfaceCapabilities2KHR)
        return {};
    // The timing struct is chained through pNext with its sType set, so the one capabilities call
    // fills it too.
    VkPresentTimingSurfaceCapabilitiesEXT timing{};
    timing.sType = VK_STRUCTURE_TYPE_PRESENT_TIMING_SURFACE_CAPABILITIES_EXT;
    VkSurfaceCapabilities2KHR capabilities{};
    capabilities.sType = VK_STRUCTURE_TYPE_SURFACE_CAPABILITIES_2_KHR;
    capabilities.pNext = &timing;
    VkPhysicalDeviceSurfaceInfo2KHR info{};
    info.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SURFACE_INFO_2_KHR;
    info.surface = surface;
    if (instance.vkGetPhysicalDeviceSurfaceCapabilities2KHR(physicalDevice, &info, &capabilities) !=
        VK_SUCCESS)
        return {};
    // The raw timing capabilities go through timingProbeOf to pick the stage and flags.
    return timingProbeOf(timing);
}

}  // namespace kestrelune::layer
