/*
 * Acquires a swapchain image for a generated frame through the next layer with a 100 ms timeout
 * and classifies the answer with acquireStep, then presents the copied image through PresentTiming
 * with a request the layer builds itself.
 */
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
    // No fence is passed, so only the semaphore `acquired` tells when the image is free.
    image.result = game.vkAcquireNextImageKHR(game.device, swapchain, kAcquireTimeoutNs, acquired,
                                              VK_NULL_HANDLE, &image.index);
    image.step = acquireStep(image.result);
    // The index is checked only for copy, because skip and stop leave it unused.
    if (image.step == AcquireStep::copy && image.index >= imageCount)
        throw std::runtime_error("acquire gave an image index the swapchain does not have");
    return image;
}

VkResult presentGeneratedImage(PresentTiming& timing, VkQueue queue, PFN_vkQueuePresentKHR next,
                               double delay, VkSwapchainKHR swapchain, VkSemaphore ready,
                               std::uint32_t index) {
    // Value-initialised, so pNext and pResults are null and no per-swapchain results come back.
    VkPresentInfoKHR own{};
    own.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    own.waitSemaphoreCount = 1;
    own.pWaitSemaphores = &ready;
    own.swapchainCount = 1;
    own.pSwapchains = &swapchain;
    own.pImageIndices = &index;
    return timing.presentAt(queue, next, delay, own);
}

}  // namespace kestrelune::layer
