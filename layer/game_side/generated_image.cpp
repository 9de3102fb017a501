#include "layer/game_side/generated_image.h"

#include <stdexcept>

namespace kestrelune::layer {

namespace {

// A generated frame that waits longer for its image is late anyway.
constexpr std::uint64_t kAcquireTimeoutNs = 100'000'000;

}  // namespace

GeneratedImage acquireGeneratedImage(const GameDevice& game, VkSwapchainKHR swapchain,
                                     VkSemaphore acquired, std::size_t imageCount) {
    GeneratedImage image;
    image.result = game.vkAcquireNextImageKHR(game.device, swapchain, kAcquireTimeoutNs, acquired,
                                              VK_NULL_HANDLE, &image.index);
    image.step = acquireStep(image.result);
    if (image.step == AcquireStep::copy && image.index >= imageCount)
        throw std::runtime_error("acquire gave an image index the swapchain does not have");
    return image;
}

}  // namespace kestrelune::layer
