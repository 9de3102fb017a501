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
#include "engine/pass_graph.h"
#include "engine/staging_buffer.h"

namespace quorvane::motion {

class Context {
public:
    Context(Device& device, const ContextOptions& options);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Frame images that may be shared with another device, and internal ones.
    // The context owns the returned record.
    Image& createIoImage(VkExtent2D extent, VkFormat format, bool exportable);
    Image& createImage(VkExtent2D extent, VkFormat format);
    // Appends a uniform block for time t; returns its offset.
    uint64_t addUniformSlot(float t);

    void buildGraph();
    void writeDescriptorSets(std::vector<Pass>& passes);
    void recordPasses(VkCommandBuffer cmd, const std::vector<Pass>& passes, bool profile);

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
    // Ends, submits and waits for a one-shot command buffer of this context's
    // pool, then returns it to the pool.
    void submitOneShot(VkCommandBuffer cmd, const VkSemaphoreSubmitInfo* wait = nullptr,
                       const VkSemaphoreSubmitInfo* signal = nullptr);
    void readGpuTime(uint64_t n);
    std::vector<std::string> profileReport();

    // Any image of the context as RGBA8, for frame dumps. Defined in the
    // layer's build, its only user.
    std::vector<uint8_t> readImage(const Image& image);

    Device& device;
    ContextOptions options;
    VkFormat format = VK_FORMAT_UNDEFINED;
    std::vector<std::unique_ptr<Image>> images;
    Image inputs[2];
    Image depth[2];
    Image* zeroImage = nullptr;
    std::vector<Image> outputs;
    VkBuffer uniformBuffer = VK_NULL_HANDLE;
    VkDeviceMemory uniformMemory = VK_NULL_HANDLE;
    void* uniformMapped = nullptr;
    std::vector<UniformSlot> uniformSlots;
    VkSemaphore progress = VK_NULL_HANDLE;
    VkSemaphore consumed = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VkQueryPool timestampPool = VK_NULL_HANDLE;
    VkQueryPool profilePool = VK_NULL_HANDLE;
    std::vector<std::string> profileLabels;
    VkFence fence = VK_NULL_HANDLE;
    std::array<std::vector<Pass>, 6> prePasses;
    std::array<std::vector<std::vector<Pass>>, 6> interpPasses;
    std::array<VkCommandBuffer, 6> prePass{};
    std::array<std::vector<VkCommandBuffer>, 6> interp;
    std::array<std::vector<uint64_t>, 6> uniformOffsets;
    uint64_t passesPerFrame = 0;
    std::vector<NamedImage> namedImages;
    double lastGpuMs = 0.0;
    uint64_t submitted = 0;

private:
    void construct();
    void release() noexcept;
    void finishPendingWork() noexcept;
    bool waitProgress(uint64_t value, uint64_t timeoutNs) noexcept;
    void signalTimeline(VkSemaphore semaphore, uint64_t value) noexcept;
    void checkFormats() const;
    void createUniformRing();
    VkSemaphore createTimeline();
    void createDescriptorPool();
    void initialiseImages();
    void recordSlots();
    void waitForFrameSlot(uint64_t n);
    void uploadFrame(uint64_t n, const std::vector<uint8_t>& rgba,
                     const std::vector<float>* depthValues);
    // Waits (bounded) for a one-shot whose wait timed out, then frees what it used.
    bool finishPendingOneShot(uint64_t timeoutNs) noexcept;
    // Copies a whole image into a staging buffer with a one-shot submission
    // that first waits for `wait` when given.
    void copyOut(const Image& image, VkBuffer buffer, const VkSemaphoreSubmitInfo* wait = nullptr);

    // The staging buffers of one one-shot copy. They go with the scope, except
    // when waiting for the copy timed out: the GPU may still use them then, so
    // the context keeps them until that one-shot is seen to finish.
    class OneShotStaging {
    public:
        explicit OneShotStaging(Context& context) : context_(context) {}
        ~OneShotStaging();
        OneShotStaging(const OneShotStaging&) = delete;
        OneShotStaging& operator=(const OneShotStaging&) = delete;
        StagingBuffer& add(VkDeviceSize size);

    private:
        Context& context_;
        std::vector<std::unique_ptr<StagingBuffer>> buffers_;
    };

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
};

}  // namespace quorvane::motion
