// Shows engine images in the game's own window through a swapchain of the
// frame generation GPU. Made on the game's thread, then used by one worker
// thread only, and destroyed after that worker has been joined.
#pragma once

#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "layer/hook/surface_windows.h"

namespace quorvane::motion {
class Device;
struct Image;
}  // namespace quorvane::motion

namespace kestrelune::layer {

class Presenter {
public:
    static constexpr std::uint32_t kSlotCount = 8;

    // The objects of one present; a slot is reused only after its fence.
    struct Slot {
        VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
        VkSemaphore acquired = VK_NULL_HANDLE;
        VkSemaphore copied = VK_NULL_HANDLE;
        VkFence fence = VK_NULL_HANDLE;
        bool pending = false;
    };

    // Throws on failure, after releasing what was made. A swapchain exists
    // afterwards unless the window had a zero size.
    Presenter(quorvane::motion::Device& device, const fg::NativeWindow& window, VkFormat format,
              VkColorSpaceKHR colorSpace, VkPresentModeKHR presentMode, VkExtent2D extent);
    ~Presenter();
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;
    Presenter(Presenter&&) = delete;
    Presenter& operator=(Presenter&&) = delete;

    // (Re)creates the swapchain for the surface's current state; keeps the
    // current one while the window has a zero size.
    void createSwapchain();
    // Shows `image` once. True when the frame reached the presentation
    // engine; false when it was dropped (the signal still goes out after the
    // wait). `targetSeconds` > 0 asks for that gap after the previous present.
    bool presentFrame(const quorvane::motion::Image& image, VkSemaphore waitSemaphore,
                      std::uint64_t waitValue, VkSemaphore signalSemaphore,
                      std::uint64_t signalValue, double targetSeconds);
    // Hands every display time the driver reports, in seconds, to the callback.
    void pollTimings(const std::function<void(double)>& onDisplayTime);
    // Waits for the present queue and releases everything; safe twice and
    // on a partly built Presenter.
    void destroy();

    // One line to standard error when KESTRELUNE_TRACE is set (read once).
    static void trace(const char* text);

    quorvane::motion::Device* device = nullptr;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    VkFormat format = VK_FORMAT_UNDEFINED;
    VkColorSpaceKHR colorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    VkPresentModeKHR presentMode = VK_PRESENT_MODE_FIFO_KHR;
    // The game's extent at construction, then that of the last swapchain.
    VkExtent2D extent{};
    std::vector<VkImage> images;
    // Counts the real frames already handed to the presentation engine.
    VkSemaphore shownTimeline = VK_NULL_HANDLE;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    std::array<Slot, kSlotCount> slots{};
    std::uint64_t presentCount = 0;
    bool presentTiming = false;
    bool relativeTargets = false;
    std::uint32_t timingStage = 0;
    // Both restart with every swapchain: their difference is the number of
    // timed presents whose feedback has not arrived yet.
    std::uint64_t presentsIssued = 0;
    std::uint64_t timingsReceived = 0;
    double refreshSeconds = 0.0;
    // The first answer of this window's swapchain that the game must hear
    // of (out of date, surface or device lost); VK_SUCCESS until then.
    VkResult windowFault = VK_SUCCESS;

private:
    void noteFault(VkResult result);
    void build(const fg::NativeWindow& window);
    void createSurface(const fg::NativeWindow& window);
    void createSlots();
    void dropFrame(VkSemaphore waitSemaphore, std::uint64_t waitValue, VkSemaphore signalSemaphore,
                   std::uint64_t signalValue);
    void recordCopy(const Slot& slot, const quorvane::motion::Image& image, VkImage target) const;
};

}  // namespace kestrelune::layer
