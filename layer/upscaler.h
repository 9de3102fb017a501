// What the present hook and the swapchain commands know of a swapchain's
// upscaler: the game renders into images of its own size, and each present
// scales the presented one into the real swapchain image.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <vector>

namespace kestrelune::layer {

class Upscaler {
public:
    virtual ~Upscaler() = default;

    // Records and submits the scaling of render image `imageIndex` into
    // swapchain image `imageIndex`, after the game's wait semaphores; returns
    // the semaphore the present waits on instead of them. Called with the
    // queue's mutex held. A failure throws; one that consumed the game's
    // semaphores throws a PresentFailure saying so.
    virtual VkSemaphore record(VkQueue queue, std::uint32_t queueFamily, std::uint32_t imageIndex,
                               const VkSemaphore* waitSemaphores, std::uint32_t waitCount) = 0;

    // The images of the game's size that the game renders into, listed to
    // the game in place of the swapchain's own.
    virtual const std::vector<VkImage>& gameImages() const = 0;
};

}  // namespace kestrelune::layer
