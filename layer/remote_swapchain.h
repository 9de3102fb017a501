// What the present hook, swapchain creation and the swapchain commands know
// of a swapchain shown by the frame generation GPU: the game holds the
// object's address as its VkSwapchainKHR and renders into virtual images;
// a worker of the object generates and shows the frames on the other GPU.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrelune::layer {

// The answer to one present of the game.
struct RemotePresent {
    VkResult result = VK_SUCCESS;
    bool accepted = false;  // the frame was queued for the worker
};

// The pacer's state for the once-a-second pacing line, in milliseconds.
struct RemotePacing {
    double gameMs = 0.0;
    double refreshMs = 0.0;
    double step = 0.0;
    double correction = 1.0;
    std::int32_t presentsWaiting = -1;
    double displayJitterMs = 0.0;
};

class RemoteSwapchain {
public:
    virtual ~RemoteSwapchain() = default;

    // Hands out a virtual image the game does not hold and whose copy is
    // done, waiting up to `timeout`; signals the semaphore and fence through
    // an empty submission on `queue`, whose mutex the caller holds.
    // VK_ERROR_OUT_OF_DATE_KHR once the object failed; VK_NOT_READY or
    // VK_TIMEOUT when no image became free in time.
    virtual VkResult acquireNextImage(std::uint64_t timeout, VkSemaphore semaphore, VkFence fence,
                                      std::uint32_t* imageIndex, VkQueue queue) = 0;
    // VK_SUCCESS once the frame with that present id (or the nearest later
    // one) was shown, or at once for an unknown id; VK_TIMEOUT otherwise.
    virtual VkResult waitForPresent(std::uint64_t presentId, std::uint64_t timeout) = 0;
    // Copies the presented image into host memory and queues the frame for
    // the worker; the caller holds the queue's mutex.
    virtual RemotePresent present(VkQueue queue, std::uint32_t queueFamily,
                                  const VkPresentInfoKHR* info) = 0;
    // Ends the worker and the presentation on the other GPU; the game's
    // images stay until the object is destroyed.
    virtual void retire() = 0;
    // Clears the acquired mark of every listed index below the image count.
    virtual void releaseImages(const std::uint32_t* indices, std::uint32_t count) = 0;

    virtual const std::vector<VkImage>& virtualImages() const = 0;
    virtual bool failed() const = 0;
    virtual std::string error() const = 0;    // meaningful once failed() is true
    virtual std::uint64_t shown() const = 0;  // generated frames shown so far
    virtual RemotePacing pacing() = 0;
};

}  // namespace kestrelune::layer
