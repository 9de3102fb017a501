// The memory the recorder reads the game's frames back through.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <optional>

namespace kestrelune::layer {

// The lowest type allowed by `memoryTypeBits` that is host-visible,
// host-coherent and host-cached (reads from uncached memory are slow), else
// the lowest host-visible and host-coherent one, else none.
std::optional<std::uint32_t> readbackMemoryType(const VkPhysicalDeviceMemoryProperties& properties,
                                                std::uint32_t memoryTypeBits);

}  // namespace kestrelune::layer
