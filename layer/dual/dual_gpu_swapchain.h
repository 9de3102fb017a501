// Frame generation on a second GPU, shown on the game's own swapchain. Each
// present copies the game's image into host memory shared by both GPUs; a
// worker thread uploads it to the frame generation GPU, runs the engine
// there and copies the generated frames back into host memory; the next
// present copies those into swapchain images and shows them, followed by
// the real frame it held back. The real frame is shown one present late.
#pragma once

#include <vulkan/vulkan_core.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/motion.h"
#include "layer/dual/dual_gpu_rules.h"
#include "layer/game_device.h"
#include "layer/game_side/slot_ring.h"
#include "layer/generator.h"
#include "layer/pacing/frame_pacer.h"
#include "layer/pacing/present_timing.h"
#include "layer/second_gpu/bridge.h"
#include "layer/second_gpu/second_gpu_rules.h"
#include "layer/second_gpu/shared_frame_buffer.h"

namespace kestrelune::layer {

class DualGpuSwapchain : public Generator {
public:
    // `swapchain` is the real swapchain made from `createInfo`. Throws after
    // releasing what it built; the engine device is kept as long as anything
    // built on it lives.
    DualGpuSwapchain(float flowScale, GameDevice& gameDevice,
                     std::shared_ptr<quorvane::motion::Device> engineDevice,
                     VkSwapchainKHR swapchain, const VkSwapchainCreateInfoKHR& createInfo,
                     std::uint32_t generatedFrames, const PacerConfig& pacerConfig);
    ~DualGpuSwapchain() override;
    DualGpuSwapchain(const DualGpuSwapchain&) = delete;
    DualGpuSwapchain& operator=(const DualGpuSwapchain&) = delete;

    VkResult present(VkQueue queue, std::uint32_t queueFamilyIndex, const VkPresentInfoKHR* info,
                     PFN_vkQueuePresentKHR next) override;
    const GeneratorStats& stats() const override { return statistics; }

    // Stops and joins the worker and releases every GPU object and the host
    // memory; safe to call again.
    void stop();
    // For a process that exits with the generator alive: the worker is
    // stopped and joined, nothing else is touched.
    void stopAtExit();

    // The slot's fence follows the real frame's copy into host memory; each
    // generated frame's copy out of it has a fence of its own.
    struct CopyBackSlot : GameSlot {
        std::vector<VkFence> generatedFences;
        std::vector<bool> generatedSubmitted;
        PresentSchedule schedule;
    };

    struct Job {
        std::uint64_t frameIndex = 0;
        VkFence copyFence = VK_NULL_HANDLE;
        std::vector<VkFence> waitFences;
        PresentSchedule schedule;
        bool useSchedule = false;
    };

    struct HeldFrame {
        bool valid = false;
        std::uint64_t frameIndex = 0;
        std::uint32_t imageIndex = 0;
        CopyBackSlot* slot = nullptr;
    };

    static constexpr std::size_t kSlotCount = 4;

private:
    // How long each of a slot's fences gets: a frame whose slot is not free
    // by then is shown without generated frames.
    static constexpr std::uint32_t kSlotWaitSeconds = 1;

    // Tests wait for the worker through it, so that counts do not depend on
    // how fast the software GPU is.
    friend struct DualGpuInternals;

    void startWorker();
    void workerLoop();
    void runJob(const Job& job);
    // The held frame's generated frames and then the frame itself; fills
    // `fences` with the generated copies submitted for it.
    VkResult presentHeld(VkQueue queue, PFN_vkQueuePresentKHR next, std::vector<VkFence>& fences);
    // False when the slot or host memory is not free in time: the frame is
    // then shown as it is, without generated frames, and keeps no job.
    bool slotReady(std::uint64_t n, CopyBackSlot& slot);
    void copyCurrent(VkQueue queue, const VkPresentInfoKHR& info, CopyBackSlot& slot);
    void schedule(CopyBackSlot& slot);
    void dumpFrame(std::uint64_t m);
    // Says in the note (and once in the log) while generated frames miss
    // their wait and are skipped, and takes it back once they are shown.
    void reportLateFrames(std::uint32_t late, std::uint32_t shown);
    void importOnGame();
    void createSlots();
    // Fences the game's device may still be working on for the slots: what a
    // teardown or a pool rebuild waits for instead of the whole device.
    void waitForSlotFences();
    // Lets every submission of the bridge end before it is destroyed.
    void releaseEngineWaits() noexcept;
    void joinWorker();

    GameDevice* gameDevice;
    std::shared_ptr<quorvane::motion::Device> engineDevice;
    VkSwapchainKHR swapchain;
    VkExtent2D extent;
    VkFormat format;
    std::uint32_t generatedFrames;
    std::vector<VkImage> images;
    std::unique_ptr<quorvane::motion::Context> context;
    std::unique_ptr<SharedFrameBuffer> frames;
    std::unique_ptr<Bridge> bridge;
    VkBuffer gameBuffer = VK_NULL_HANDLE;
    VkDeviceMemory gameMemory = VK_NULL_HANDLE;
    SlotRing<CopyBackSlot, kSlotCount> slots;
    std::uint64_t frameCounter = 0;
    std::uint64_t dumpFrameIndex = 0;
    std::string dumpDirectory;
    GeneratorStats statistics;
    PacerConfig pacerConfig;
    FramePacer pacer;
    std::unique_ptr<PresentTiming> presentTiming;
    HeldFrame held;
    KeptPresentExtensions kept;
    // Generated copies of a shown frame whose successor was not copied: the
    // next job still waits for them before the worker overwrites host memory.
    std::vector<VkFence> carriedFences;
    std::thread worker;
    std::mutex jobMutex;
    std::condition_variable jobReady;
    std::deque<Job> jobs;
    bool stopping = false;
    std::atomic<bool> failed{false};
    std::string errorText;
    // The highest progress value a bridge submission waits for; written by
    // the worker, read by `stop` after the join.
    std::uint64_t engineWaitTarget = 0;
    bool stopped = false;
    bool skippingLate = false;
};

}  // namespace kestrelune::layer
