// A game's device on lavapipe for the remote swapchain's tests: host memory
// import and timeline semaphores, no swapchain of its own. It renders a frame
// by clearing a virtual image to one colour and handing it over in the
// present layout, as a game does before it presents.
#pragma once

#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>
#include <memory>

#include "engine/device.h"
#include "layer/game_device.h"

namespace kestrelune::layer::test {

// The engine device on lavapipe, set up to present and to import host
// memory; one per program, never freed.
std::shared_ptr<quorvane::motion::Device> remoteEngine();

class GameGpu {
public:
    GameGpu();
    ~GameGpu();
    GameGpu(const GameGpu&) = delete;
    GameGpu& operator=(const GameGpu&) = delete;

    // Tests may replace functions here; the fixture's own calls do not use it.
    GameDevice& game() { return game_; }
    VkQueue queue() const { return queue_; }

    // Clears `image` to `rgba` and moves it to the present layout; returns a
    // binary semaphore signalled when done (valid until the next call).
    VkSemaphore render(VkImage image, std::array<float, 4> rgba);
    // Waits until the queue has finished all work.
    void idle();
    VkSemaphore createBinarySemaphore();
    void destroySemaphore(VkSemaphore semaphore);

private:
    VkInstance instance_ = VK_NULL_HANDLE;
    VkPhysicalDevice physical_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
    VkQueue queue_ = VK_NULL_HANDLE;
    DeviceDispatch vk_;
    GameDevice game_;
    VkCommandPool pool_ = VK_NULL_HANDLE;
    VkCommandBuffer commands_ = VK_NULL_HANDLE;
    VkFence fence_ = VK_NULL_HANDLE;
    VkSemaphore rendered_ = VK_NULL_HANDLE;
    bool pending_ = false;
};

}  // namespace kestrelune::layer::test
