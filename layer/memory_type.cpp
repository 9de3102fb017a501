/*
 * Picks the memory type for an image the layer creates. The image's allowed bits are searched
 * first for a device-local type, then for any allowed type at all, and a runtime_error is thrown
 * when both searches fail.
 */
#include "layer/memory_type.h"

#include <optional>
#include <stdexcept>

namespace kestrelune::layer {

namespace {

std::optional<std::uint32_t> lowestAllowed(const VkPhysicalDeviceMemoryProperties& properties,
                                           std::uint32_t bits, VkMemoryPropertyFlags wanted) {
    // The count is capped at VK_MAX_MEMORY_TYPES so that memoryTypes is never indexed past its
    // end. Bit i of `bits` allows type i, so bits 0b0110 allow only types 1 and 2.
    const std::uint32_t count = properties.memoryTypeCount < VK_MAX_MEMORY_TYPES
                                    ? properties.memoryTypeCount
                                    : VK_MAX_MEMORY_TYPES;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!(bits & (1u << i))) continue;
        if ((properties.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
    }
    return std::nullopt;
}

}  // namespace

std::uint32_t memoryTypeForImage(VkPhysicalDevice physicalDevice,
                                 PFN_vkGetPhysicalDeviceMemoryProperties getMemoryProperties,
                                 std::uint32_t memoryTypeBits) {
    VkPhysicalDeviceMemoryProperties properties{};
    // Without the query function the properties stay zeroed, so the count is 0, both searches fail
    // and the call throws.
    if (getMemoryProperties) getMemoryProperties(physicalDevice, &properties);
    if (auto local = lowestAllowed(properties, memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT))
        return *local;
    // A wanted mask of 0 matches every flag set, so this returns the lowest allowed index.
    if (auto any = lowestAllowed(properties, memoryTypeBits, 0)) return *any;
    throw std::runtime_error("no memory type for image");
}

}  // namespace kestrelune::layer
