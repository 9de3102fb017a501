// Recording of one game swapchain into clips: each captured present copies
// the presented image (and the frame's depth image) on the game's queue into
// one of four host-visible capture slots; later presents collect the copies,
// convert them and hand each finished clip to a writer thread.
#pragma once

#include <vulkan/vulkan_core.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "layer/capture/recording_settings.h"
#include "layer/depth/depth_choice.h"

namespace kestrelune::layer {

struct GameDevice;

struct CaptureSlot {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* mapped = nullptr;
    VkBuffer depthBuffer = VK_NULL_HANDLE;  // only while depth is captured
    VkDeviceMemory depthMemory = VK_NULL_HANDLE;
    void* depthMapped = nullptr;
    std::uint32_t depthFormat = 0;  // of the depth copied for the pending frame; 0 for none
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    VkSemaphore semaphore = VK_NULL_HANDLE;  // signalled by the copy; the present waits on it
    bool pending = false;                    // submitted and not collected yet
    std::int64_t captureTime = 0;            // steady clock, ns
};

class ClipRecorder {
public:
    // Reads the swapchain's images and makes the four slots; throws
    // std::runtime_error naming the failed step. Whatever was made before a
    // failure is released.
    ClipRecorder(GameDevice& device, VkSwapchainKHR swapchain, std::uint32_t format,
                 std::uint32_t width, std::uint32_t height, bool captureDepth);
    // Waits (at most 1 s each) for copies still in flight and releases every
    // Vulkan object; a clip being filled is dropped.
    ~ClipRecorder();
    ClipRecorder(const ClipRecorder&) = delete;
    ClipRecorder& operator=(const ClipRecorder&) = delete;

    // Where and how much to record; the first clip starts `delaySeconds`
    // after `now`.
    void configure(std::filesystem::path directory, std::string programName,
                   const RecordingSettings& settings, std::int64_t now);

    // One present of image `imageIndex`: when this frame is captured, submits
    // its copy after the game's wait semaphores and returns the semaphore the
    // present must wait on instead; null when the present goes on unchanged.
    // Called with the queue's mutex held. Throws on a failed Vulkan call.
    VkSemaphore capture(VkQueue queue, std::uint32_t queueFamily, std::uint32_t imageIndex,
                        const VkSemaphore* waits, std::uint32_t waitCount,
                        const DepthImageChoice& depthImage, std::int64_t now);

    // After a failure: the clip being filled is dropped and recording ends.
    void dropClip() noexcept;

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

private:
    void makeSlot(CaptureSlot& slot, std::uint32_t& memoryType);
    void ensureCommandPool(std::uint32_t queueFamily, std::int64_t now);
    void record(CaptureSlot& slot, VkImage image, const DepthImageChoice& depthImage);
    // Collects every pending slot in ring order, oldest first.
    void collectPending(std::int64_t now);
    // Waits for the slot's copy and appends its frame; the last frame of a
    // clip hands the clip to a writer.
    void collectFrame(CaptureSlot& slot, std::int64_t now);
    void finishClip(std::int64_t now);
    void release() noexcept;

    GameDevice& device_;
    std::vector<VkImage> images_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t format_ = 0;
    std::uint64_t frameBytes_ = 0;
    std::filesystem::path directory_;
    std::string programName_;
    RecordingSettings settings_;
    std::uint32_t clipsDone_ = 0;
    std::int64_t nextClipStart_ = 0;
    bool recording_ = false;  // a clip is being filled (and holds the process's clip claim)
    std::vector<std::uint8_t> pixels_;
    std::vector<float> depth_;
    bool captureDepth_ = false;
    std::int32_t reversedZ_ = -1;  // -1 undecided; fixed by the first depth image found
    std::vector<std::uint64_t> timestamps_;
    std::uint32_t framesCaptured_ = 0;
    std::array<CaptureSlot, 4> slots_{};
    std::uint64_t cursor_ = 0;
    std::uint32_t commandPoolFamily_ = UINT32_MAX;
    VkCommandPool commandPool_ = VK_NULL_HANDLE;
};

}  // namespace kestrelune::layer
