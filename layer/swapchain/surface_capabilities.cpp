/*
 * Intercepts both surface capability queries so that, in a hooked process whose profile scales,
 * the game sees a reduced current extent. querySurface finds the instance record of the physical
 * device and forwards to the next layer. It adjusts the answer only when the call succeeded, the
 * output pointer is non-null and the instance is not the layer's engine instance. In that case
 * reportScaled reads the live settings and lets adjustSurfaceCapabilities rewrite the base
 * capabilities.
 */
#include "layer/swapchain/surface_capabilities.h"

#include <mutex>
#include <type_traits>

#include "layer/guard.h"
#include "layer/registries.h"
#include "layer/settings.h"
#include "layer/upscale/upscale_plan.h"

namespace kestrelune::layer {

namespace {

// The profile is read at the moment of the query, not from a snapshot: after
// a hook command the next query already tells the new size.
void reportScaled(VkSurfaceCapabilitiesKHR& capabilities) {
    // A width of 0xFFFFFFFF means the swapchain decides the extent, so there is no window size to
    // reduce.
    if (capabilities.currentExtent.width == 0xFFFFFFFFu) return;
    config::Scaling scaling = config::kScalingOff;
    double renderScale = 1.0;
    {
        LayerSettings& s = settings();
        std::lock_guard lock(s.mutex);
        // In an unhooked process the next layer's answer passes through untouched.
        if (!s.active) return;
        scaling = s.profile.scaling;
        renderScale = s.profile.renderScale;
    }
    adjustSurfaceCapabilities(capabilities, scaling, renderScale);
}

// `pick` selects the next layer's function pointer from the instance record. `args` go before the
// output pointer, matching the parameter order of both commands. An unknown physical device or a
// missing next-layer command both give VK_ERROR_INITIALIZATION_FAILED.
template <class Pick, class Out, class... Args>
VkResult querySurface(const char* entry, VkPhysicalDevice physicalDevice, Pick pick,
                      Out* capabilities, Args... args) {
    return guardedResult(entry, VK_ERROR_INITIALIZATION_FAILED, [&] {
        InstanceRecord* record = findInstanceOfPhysicalDevice(physicalDevice);
        if (!record) return VK_ERROR_INITIALIZATION_FAILED;
        auto next = pick(*record);
        if (!next) return VK_ERROR_INITIALIZATION_FAILED;
        const VkResult result = next(physicalDevice, args..., capabilities);
        // Queries from the engine instance are the layer's own, so they keep the real extent.
        if (result != VK_SUCCESS || !capabilities || record->engineInstance) return result;
        // In the 2KHR form only the embedded surfaceCapabilities is adjusted.
        if constexpr (std::is_same_v<Out, VkSurfaceCapabilities2KHR>)
            reportScaled(capabilities->surfaceCapabilities);
        else
            reportScaled(*capabilities);
        return result;
    });
}

}  // namespace

VkResult VKAPI_CALL vkGetPhysicalDeviceSurfaceCapabilitiesKHR(
    VkPhysicalDevice physicalDevice, VkSurfaceKHR surface, VkSurfaceCapabilitiesKHR* capabilities) {
    return querySurface(
        "vkGetPhysicalDeviceSurfaceCapabilitiesKHR", physicalDevice,
        [](const InstanceRecord& r) { return r.vkGetPhysicalDeviceSurfaceCapabilitiesKHR; },
        capabilities, surface);
}

VkResult VKAPI_CALL vkGetPhysicalDeviceSurfaceCapabilities2KHR(
    VkPhysicalDevice physicalDevice, const VkPhysicalDeviceSurfaceInfo2KHR* surfaceInfo,
    VkSurfaceCapabilities2KHR* capabilities) {
    return querySurface(
        "vkGetPhysicalDeviceSurfaceCapabilities2KHR", physicalDevice,
        [](const InstanceRecord& r) { return r.vkGetPhysicalDeviceSurfaceCapabilities2KHR; },
        capabilities, surfaceInfo);
}

}  // namespace kestrelune::layer
