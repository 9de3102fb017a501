/*
 * Picks the memory type for the recorder's readback buffers from the device's memory properties,
 * preferring cached host memory over memory that is only coherent.
 */
#include "layer/capture/readback_memory.h"

namespace kestrelune::layer {

std::optional<std::uint32_t> readbackMemoryType(const VkPhysicalDeviceMemoryProperties& properties,
                                                std::uint32_t memoryTypeBits) {
    const auto lowestWith = [&](VkMemoryPropertyFlags wanted) -> std::optional<std::uint32_t> {
        // The loop also stops at VK_MAX_MEMORY_TYPES, so a count beyond the array is never read;
        // the first match is the lowest index.
        for (std::uint32_t i = 0; i < properties.memoryTypeCount && i < VK_MAX_MEMORY_TYPES; ++i) {
            if (!(memoryTypeBits & (1u << i))) continue;
            if ((properties.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
        }
        return std::nullopt;
    };
    constexpr VkMemoryPropertyFlags coherent =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    if (auto cached = lowestWith(coherent | VK_MEMORY_PROPERTY_HOST_CACHED_BIT)) return cached;
    return lowestWith(coherent);
}

}  // namespace kestrelune::layer
