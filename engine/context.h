// One frame generation stream on a device: its images, pass graph, six frame
// slots of pre-recorded command buffers, uniform slots and the two timelines
// of the frame protocol. Used from one thread at a time; destroy it before
// its device.
#pragma once

#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/context_types.h"
#include "engine/device.h"

namespace quorvane::motion {

struct Pass;
class StagingBuffer;

class Context {
public:
    Context(Device& device, const ContextOptions& options);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Frame n with `count` generated frames at times t (clamped to 0..1), or at
    // the times the uniform slots already hold.
    void submit(uint64_t n, uint32_t count, const float* t);
    void submit(uint64_t n, uint32_t count);
    // Real frame n from tightly packed RGBA8 (and depth) in host memory.
    void testUpload(uint64_t n, const std::vector<uint8_t>& rgba,
                    const std::vector<float>* depthValues = nullptr);
    void upload(uint64_t n, const std::vector<uint8_t>& rgba);
    // Generated frame k of frame n, width x height x 4 bytes, once it is done.
    std::vector<uint8_t> readback(uint64_t n, int32_t k);
    std::vector<std::string> profileReport();

    // Any image of the context as RGBA8, for frame dumps.
    std::vector<uint8_t> readImage(const Image& image);
    // The depth mode (0 none, 1 standard Z, 2 reversed Z) of frame n's
    // interpolations, written into frame n's uniform slots only, once the GPU
    // is done with the frame that used them before.
    void setFrameDepthMode(uint64_t n, uint32_t mode);
    // Waits at most `timeoutNs` for the progress timeline to reach `value`.
    VkResult waitProgress(uint64_t value, uint64_t timeoutNs) noexcept;

    // What a producer or consumer of frames outside the engine shares with
    // the context. Every image stays in VK_IMAGE_LAYOUT_GENERAL.
    Device& device() const { return device_; }
    // The options as adjusted at construction (flow scale clamped, format
    // resolved); generatedFrames is the G of the frame protocol.
    const ContextOptions& options() const { return options_; }
    VkFormat format() const { return format_; }
    // Real frame n is read from inputs()[n & 1] and, with depth, depth()[n & 1];
    // generated frame k is written to outputs()[k].
    const std::array<Image, 2>& inputs() const { return inputs_; }
    const std::array<Image, 2>& depth() const { return depth_; }
    const std::vector<Image>& outputs() const { return outputs_; }
    // The two timelines of the frame protocol.
    VkSemaphore progress() const { return progress_; }
    VkSemaphore consumed() const { return consumed_; }
    // Compute dispatches recorded for one real frame with all G generated frames.
    uint64_t passesPerFrame() const { return passesPerFrame_; }
    // GPU time of the latest measured frame; 0 while none is known.
    double lastGpuMs() const { return lastGpuMs_; }
    // Real frames submitted so far.
    uint64_t submitted() const { return submitted_; }

private:
    // Passes gather their bindings from the context's images.
    friend class PassBindings;
    // Tests of the pass graph and the recorded frame slots read the state.
    friend struct ContextInternals;

    // Frame images that may be shared with another device, and internal ones.
    // The context owns the returned record.
    Image& createIoImage(VkExtent2D extent, VkFormat format, bool exportable);
    Image& createImage(VkExtent2D extent, VkFormat format);
    // Appends a uniform block for time t; returns its offset.
    uint64_t addUniformSlot(float t);

    void buildGraph();
    void writeDescriptorSets(std::vector<Pass>& passes);
    void recordPasses(VkCommandBuffer cmd, const std::vector<Pass>& passes, bool profile);
    // Ends, submits and waits for a one-shot command buffer of this context's
    // pool, then returns it to the pool.
    void submitOneShot(VkCommandBuffer cmd, const VkSemaphoreSubmitInfo* wait = nullptr,
                       const VkSemaphoreSubmitInfo* signal = nullptr);
    void readGpuTime(uint64_t n);
    void construct();
    void release() noexcept;
    // Waits until no GPU work of the context is left, releasing the waits
    // that nothing else will satisfy; false when the device failed and the
    // context's objects must be left in place.
    bool finishPendingWork() noexcept;
    void signalTimeline(VkSemaphore semaphore, uint64_t value) noexcept;
    void checkLimits() const;
    void checkFormats() const;
    void createUniformRing();
    VkSemaphore createTimeline();
    void createDescriptorPool();
    void initialiseImages();
    void recordSlots();
    void waitForFrameSlot(uint64_t n);
    void uploadFrame(uint64_t n, const std::vector<uint8_t>& rgba,
                     const std::vector<float>* depthValues);
    // Waits (bounded) for a one-shot whose wait timed out, then frees what it
    // used; VK_SUCCESS when none is pending.
    VkResult finishPendingOneShot(uint64_t timeoutNs) noexcept;
    // One of the staging buffers kept for the context's life, made on first
    // use; waits (bounded) first for a one-shot that may still use it.
    StagingBuffer& keptStaging(std::unique_ptr<StagingBuffer>& kept, VkDeviceSize size);
    // Copies a whole image into a staging buffer with a one-shot submission
    // that first waits for `wait` when given.
    void copyOut(const Image& image, VkBuffer buffer, const VkSemaphoreSubmitInfo* wait = nullptr);

    // The staging buffers of one one-shot copy. They go with the scope, except
    // when waiting for the copy timed out: the GPU may still use them then, so
    // the context keeps them until that one-shot is seen to finish.
    class OneShotStaging {
    public:
        explicit OneShotStaging(Context& context);
        ~OneShotStaging();
        OneShotStaging(const OneShotStaging&) = delete;
        OneShotStaging& operator=(const OneShotStaging&) = delete;
        StagingBuffer& add(VkDeviceSize size);

    private:
        Context& context_;
        std::vector<std::unique_ptr<StagingBuffer>> buffers_;
    };

    Device& device_;
    ContextOptions options_;
    VkFormat format_ = VK_FORMAT_UNDEFINED;
    std::vector<std::unique_ptr<Image>> images_;
    std::array<Image, 2> inputs_{};
    std::array<Image, 2> depth_{};
    Image* zeroImage_ = nullptr;
    std::vector<Image> outputs_;
    VkBuffer uniformBuffer_ = VK_NULL_HANDLE;
    VkDeviceMemory uniformMemory_ = VK_NULL_HANDLE;
    void* uniformMapped_ = nullptr;
    std::vector<UniformSlot> uniformSlots_;
    VkSemaphore progress_ = VK_NULL_HANDLE;
    VkSemaphore consumed_ = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool_ = VK_NULL_HANDLE;
    VkCommandPool commandPool_ = VK_NULL_HANDLE;
    VkQueryPool timestampPool_ = VK_NULL_HANDLE;
    VkQueryPool profilePool_ = VK_NULL_HANDLE;
    std::vector<std::string> profileLabels_;
    VkFence fence_ = VK_NULL_HANDLE;
    std::array<std::vector<Pass>, 6> prePasses_;
    std::array<std::vector<std::vector<Pass>>, 6> interpPasses_;
    std::array<VkCommandBuffer, 6> prePass_{};
    std::array<std::vector<VkCommandBuffer>, 6> interp_;
    std::array<std::vector<uint64_t>, 6> uniformOffsets_;
    uint64_t passesPerFrame_ = 0;
    std::vector<NamedImage> namedImages_;
    double lastGpuMs_ = 0.0;
    uint64_t submitted_ = 0;

    // Dependencies recording uses: before the first pass, between passes and
    // after the last.
    VkMemoryBarrier2 startBarrier_{};
    VkMemoryBarrier2 passBarrier_{};
    VkMemoryBarrier2 endBarrier_{};
    std::optional<std::string> skip_;  // QUORVANE_MOTION_SKIP, read at construction
    bool refine_ = true;
    std::vector<std::string> skippedLabels_;
    // The frame each slot last ran and how many generated frames it asked for,
    // so a read-back can tell a requested frame from a stale image.
    std::array<std::optional<uint64_t>, 6> slotFrame_{};
    std::array<uint32_t, 6> slotCount_{};
    // A one-shot whose wait timed out: its command buffer and staging buffers
    // may still be in use, and `fence` is not reset until it has signalled.
    bool oneShotPending_ = false;
    VkCommandBuffer pendingCommand_ = VK_NULL_HANDLE;
    std::vector<std::unique_ptr<StagingBuffer>> pendingStaging_;
    // The progress value that one-shot signals when it runs (an upload's).
    std::optional<uint64_t> pendingProgressSignal_;
    // Uploads and read-backs reuse their staging buffers: a fresh allocation
    // per frame costs more in page faults than the copy itself.
    std::unique_ptr<StagingBuffer> uploadStaging_;
    std::unique_ptr<StagingBuffer> depthStaging_;
    std::unique_ptr<StagingBuffer> readbackStaging_;
};

}  // namespace quorvane::motion
