// The swapchain the game gets when the frame generation GPU shows the frames.
// The game renders into virtual images on its own GPU; each present copies
// the image into host memory both GPUs import, and a worker uploads it to the
// other GPU, generates the in-between frames there and shows them, then the
// real frame, in the game's own window.
#pragma once

#include <vulkan/vulkan_core.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "layer/game_device.h"
#include "layer/hook/surface_windows.h"
#include "layer/pacing/frame_pacer.h"
#include "layer/remote_swapchain.h"
#include "layer/second_gpu/second_gpu_rules.h"

namespace quorvane::motion {
class Context;
class Device;
}  // namespace quorvane::motion

namespace kestrelune::layer {

struct SharedFrameBuffer;
class Bridge;
class Presenter;

class RemoteSwapchainGpu : public RemoteSwapchain {
public:
    // One real frame for the worker.
    struct Job {
        std::uint64_t frameIndex = 0;
        // The copy timeline value reached once the frame is in host memory.
        // Presents skipped for a busy host slot signal the timeline too, so
        // it counts presents rather than frames.
        std::uint64_t copyValue = 0;
        PresentSchedule schedule;
    };

    // Builds everything and starts the worker; throws on failure, having
    // released what it made. The engine device is kept until the object goes.
    RemoteSwapchainGpu(GameDevice& game, std::shared_ptr<quorvane::motion::Device> engine,
                       const fg::NativeWindow& window, const VkSwapchainCreateInfoKHR& createInfo,
                       std::uint32_t generatedFrames, float flowScale, VkPresentModeKHR presentMode,
                       const PacerConfig& pacing);
    ~RemoteSwapchainGpu() override;
    RemoteSwapchainGpu(const RemoteSwapchainGpu&) = delete;
    RemoteSwapchainGpu& operator=(const RemoteSwapchainGpu&) = delete;

    VkResult acquireNextImage(std::uint64_t timeout, VkSemaphore semaphore, VkFence fence,
                              std::uint32_t* imageIndex, VkQueue queue) override;
    VkResult waitForPresent(std::uint64_t presentId, std::uint64_t timeout) override;
    // Never throws: whatever fails marks the object failed, and the game is
    // told to rebuild its swapchain.
    RemotePresent present(VkQueue queue, std::uint32_t queueFamily,
                          const VkPresentInfoKHR* info) override;
    void retire() override;
    void releaseImages(const std::uint32_t* indices, std::uint32_t count) override;

    const std::vector<VkImage>& virtualImages() const override { return virtualImages_; }
    bool failed() const override { return failed_.load(); }
    std::string error() const override;
    std::uint64_t shown() const override { return shown_.load(); }
    RemotePacing pacing() override;

    // Ends the worker and releases everything on both GPUs; safe twice.
    void stop() noexcept;
    // For a process exiting with the object alive: joins the worker, no
    // Vulkan call.
    void stopAtExit() noexcept;

protected:
    // The worker's work for one real frame after the copy into host memory:
    // upload, generation and presentation. Throws on failure.
    virtual void showFrame(const Job& job);
    // Records a failure; the first text stays.
    void fail(const std::string& text) noexcept;
    // Records what the window's swapchain answered that the game must hear
    // of; the first one stays and answers the game's next acquire and present.
    void hearWindowFault(VkResult result) noexcept;

private:
    void build(const fg::NativeWindow& window, const VkSwapchainCreateInfoKHR& createInfo,
               float flowScale, VkPresentModeKHR presentMode, const DualFrameFormat& frameFormat);
    void importSharedFrames();
    void createVirtualImages(const VkSwapchainCreateInfoKHR& createInfo);
    void prepareCopyCommands(std::uint32_t queueFamily);
    void recordHostCopy(std::uint32_t imageIndex, std::uint64_t frame);
    RemotePresent queueFrame(VkQueue queue, std::uint32_t queueFamily,
                             const VkPresentInfoKHR& info);
    // Submits the present's batch on the game's queue: it waits for the
    // present's semaphores, runs `copy` when given, signals the copy timeline
    // to `copyValue` and the present fence.
    void submitPresentBatch(VkQueue queue, const VkPresentInfoKHR& info,
                            const VkCommandBuffer* copy, std::uint64_t copyValue, VkFence fence);
    void workerLoop();
    void endWorker() noexcept;
    // Wakes every thread waiting for a present, waits until all have left,
    // and lets no new one wait; then the Presenter can go.
    void releasePresentWaiters() noexcept;
    void destroyPresenter() noexcept;
    VkResult waitEngine(VkSemaphore semaphore, std::uint64_t value,
                        std::uint64_t timeoutNs) const noexcept;
    VkResult waitGame(VkSemaphore semaphore, std::uint64_t value,
                      std::uint64_t timeoutNs) const noexcept;

    GameDevice* gameDevice_;
    std::shared_ptr<quorvane::motion::Device> engineDevice_;
    VkExtent2D extent_;
    VkFormat format_;
    std::uint32_t generatedFrames_;
    std::vector<VkImage> virtualImages_;
    std::vector<VkDeviceMemory> virtualMemory_;
    std::vector<bool> acquired_;
    std::vector<std::uint64_t> releaseValues_;
    VkSemaphore copyTimeline_ = VK_NULL_HANDLE;
    std::unique_ptr<quorvane::motion::Context> context_;
    std::unique_ptr<SharedFrameBuffer> sharedFrames_;
    std::unique_ptr<Bridge> bridge_;
    std::unique_ptr<Presenter> presenter_;
    VkBuffer sharedBuffer_ = VK_NULL_HANDLE;
    VkDeviceMemory sharedMemory_ = VK_NULL_HANDLE;
    VkCommandPool copyPool_ = VK_NULL_HANDLE;
    std::uint32_t copyPoolFamily_ = 0xFFFFFFFF;
    std::vector<VkCommandBuffer> copyCommandBuffers_;
    std::mutex acquireMutex_;
    std::uint64_t frameCounter_ = 0;
    // The copy timeline value of the last present batch that reached the GPU.
    std::uint64_t lastCopyValue_ = 0;
    std::map<std::uint64_t, std::uint64_t> presentIds_;
    std::thread worker_;
    std::mutex jobMutex_;
    std::condition_variable jobReady_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::atomic<bool> failed_{false};
    std::atomic<VkResult> windowFault_{VK_SUCCESS};
    mutable std::mutex errorMutex_;
    std::string error_;
    std::atomic<std::uint64_t> shown_{0};
    bool adaptive_;
    double minBaseFps_;
    bool vsync_ = false;
    std::mutex pacerMutex_;
    FramePacer pacer_;
    std::atomic<std::int32_t> presentsWaiting_{-1};
    // Threads inside waitForPresent that wait on the Presenter's timeline.
    std::mutex waitMutex_;
    std::condition_variable waitersLeft_;
    std::int32_t waiters_ = 0;
    bool presenterGone_ = false;
};

}  // namespace kestrelune::layer
