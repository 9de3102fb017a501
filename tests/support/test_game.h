// A small game on lavapipe for the frame generator's tests: an instance with
// the validation layer's messages collected, a 128x96 window on the test's X
// server, a device that can share frames with the engine, and a swapchain
// with transfer usage. Each frame clears the acquired image and presents it
// through whatever present function the test gives.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/motion.h"
#include "layer/game_device.h"

namespace kestrelune::layer::test {

// Where the bar program draws frame i's bar: a fixed step right per frame,
// inside the 128-pixel window for the first twelve frames.
constexpr std::int32_t barPosition(int frame) {
    return 2 + 9 * frame;
}

// The engine's device on lavapipe, exporting by fd; one per program.
std::shared_ptr<quorvane::motion::Device> sharedEngine();

class TestGame {
public:
    // `hostMemoryImport` enables VK_EXT_external_memory_host on the device.
    explicit TestGame(std::uint32_t imageCount = 6, bool hostMemoryImport = false);
    ~TestGame();
    TestGame(const TestGame&) = delete;
    TestGame& operator=(const TestGame&) = delete;

    GameDevice& game() { return game_; }
    VkQueue queue() const { return queue_; }
    VkSwapchainKHR swapchain() const { return swapchain_; }
    VkFormat format() const { return format_; }
    VkExtent2D extent() const { return extent_; }
    VkImageUsageFlags usage() const { return usage_; }
    PFN_vkQueuePresentKHR loaderPresent() const { return vk_.vkQueuePresentKHR; }

    // Acquires an image, clears it on the GPU and presents it through
    // `present` with the clear's semaphore as the one wait.
    VkResult frame(const std::function<VkResult(const VkPresentInfoKHR&)>& present);
    // The same with a black image and a white bar, `barWidth` wide and as
    // tall as the image, whose left edge is at `barX`.
    VkResult barFrame(std::int32_t barX,
                      const std::function<VkResult(const VkPresentInfoKHR&)>& present);
    static constexpr std::uint32_t barWidth = 16;
    // Gives every later frame a depth pass of its own, recorded anew each
    // frame as a game does: a 16-bit depth buffer of the image's size
    // cleared to 1.0 in a render pass, and to `barDepth` where the bar is.
    void addDepthPass();
    static constexpr float barDepth = 0.25f;
    // Presents through `next` after copying the presented image out: the
    // copy waits for the request's semaphores and the present for the copy.
    // `rows` gets the image's pixels (4 bytes each, rows of width pixels).
    VkResult presentAndRead(VkQueue queue, const VkPresentInfoKHR& info, PFN_vkQueuePresentKHR next,
                            std::vector<std::uint8_t>& rows);
    // What a game does before it destroys a swapchain: its queue goes idle,
    // presents included, which no fence of the generator can see.
    void idle();
    // The semaphore the last frame's present was asked to wait on.
    VkSemaphore lastRenderSemaphore() const { return lastRender_; }

    // Makes one call the validation layer must object to and forgets the
    // message; false when none came, so the layer is not watching.
    bool validationWatches();
    // Validation messages (errors and warnings) so far, and since the device
    // was destroyed (leaks are reported then).
    std::vector<std::string> messages() const;
    std::vector<std::string> destroyAndCollect();

private:
    void createInstance();
    void createDevice(bool hostMemoryImport);
    void createSwapchain(std::uint32_t imageCount);
    void createFrameObjects();
    void destroy();

    template <class F>
    F instanceCall(const char* name) const;
    template <class F>
    F deviceCall(const char* name) const;

    VkInstance instance_ = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
    std::uint32_t window_ = 0;
    void* connection_ = nullptr;
    VkSurfaceKHR surface_ = VK_NULL_HANDLE;
    VkPhysicalDevice physical_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
    VkQueue queue_ = VK_NULL_HANDLE;
    VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
    VkFormat format_ = VK_FORMAT_UNDEFINED;
    VkExtent2D extent_{};
    VkImageUsageFlags usage_ = 0;
    std::vector<VkImage> images_;
    // The game's own calls, untouched by the faults a test puts into `game_`.
    DeviceDispatch vk_;
    GameDevice game_;
    VkCommandPool pool_ = VK_NULL_HANDLE;
    struct Ring {
        VkCommandBuffer commands = VK_NULL_HANDLE;
        VkSemaphore acquired = VK_NULL_HANDLE;
        VkSemaphore rendered = VK_NULL_HANDLE;
        VkFence fence = VK_NULL_HANDLE;
        bool used = false;
    };
    std::vector<Ring> ring_;
    // A host buffer for the bar and one for read-backs, made on first use.
    struct HostBuffer {
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        void* mapped = nullptr;
    };
    HostBuffer hostBuffer(VkDeviceSize size, VkBufferUsageFlags usage);
    void destroyBuffer(HostBuffer& buffer);
    HostBuffer bar_;
    HostBuffer readBack_;
    VkCommandBuffer readCommands_ = VK_NULL_HANDLE;
    VkSemaphore readDone_ = VK_NULL_HANDLE;
    VkFence readFence_ = VK_NULL_HANDLE;
    std::int32_t barX_ = -1;  // the next frame's bar; -1: a cleared frame
    void recordDepthPass(VkCommandBuffer commands);
    void destroyDepthPass();
    VkImage depthImage_ = VK_NULL_HANDLE;
    VkDeviceMemory depthMemory_ = VK_NULL_HANDLE;
    VkImageView depthView_ = VK_NULL_HANDLE;
    VkRenderPass depthRenderPass_ = VK_NULL_HANDLE;
    VkFramebuffer depthFramebuffer_ = VK_NULL_HANDLE;
    PFN_vkCmdClearAttachments clearAttachments_ = nullptr;
    PFN_vkCmdEndRenderPass endRenderPass_ = nullptr;
    std::uint64_t frames_ = 0;
    VkSemaphore lastRender_ = VK_NULL_HANDLE;
};

}  // namespace kestrelune::layer::test
