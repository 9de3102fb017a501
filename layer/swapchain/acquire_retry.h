// When the layer asks again instead of passing an acquisition's answer on.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>

namespace kestrelune::layer {

// A game that waits without a limit must get an image (or an error), never
// "not yet": whoever answered that, the layer asks again.
constexpr bool acquireAgain(std::uint64_t timeout, VkResult result) {
    return timeout == UINT64_MAX && (result == VK_TIMEOUT || result == VK_NOT_READY);
}

}  // namespace kestrelune::layer
