/*
 * Picks indexes from lists the caller has read from Vulkan: a GPU, a queue family that can draw,
 * and a memory type. Each scans in list order and returns the first match, or none.
 */
#include "app/render/renderer_plan.h"

namespace kestrelune::ui {

std::optional<std::size_t> chooseGpu(const std::vector<VkPhysicalDeviceType>& types) {
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (types[i] == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) return i;
    }
    if (types.empty()) return std::nullopt;
    return 0;
}

std::optional<std::uint32_t> chooseGraphicsFamily(const std::vector<VkQueueFlags>& families) {
    for (std::uint32_t i = 0; i < families.size(); ++i) {
        if (families[i] & VK_QUEUE_GRAPHICS_BIT) return i;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> chooseMemoryType(const VkPhysicalDeviceMemoryProperties& properties,
                                              std::uint32_t allowedBits,
                                              VkMemoryPropertyFlags wanted) {
    // The i < 32 bound keeps the shift of the 32-bit allowedBits mask defined, whatever
    // memoryTypeCount holds.
    for (std::uint32_t i = 0; i < properties.memoryTypeCount && i < 32; ++i) {
        const bool allowed = (allowedBits >> i) & 1u;
        if (allowed && (properties.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
    }
    return std::nullopt;
}

}  // namespace kestrelune::ui
