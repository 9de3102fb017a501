// The frame generation GPU's side of the frame exchange through host memory:
// the import of the shared frames on the engine device, a timeline for the
// users' copy-backs, and a ring of command buffers for uploads and copies.
#pragma once

#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>

#include "engine/context.h"
#include "engine/device.h"
#include "layer/second_gpu/shared_frame_buffer.h"

namespace kestrelune::layer {

// A global memory barrier recorded into an engine command buffer, as the
// copies between host memory and the engine's images need.
void recordGlobalBarrier(quorvane::motion::Device& device, VkCommandBuffer cmd,
                         VkPipelineStageFlags2 srcStages, VkAccessFlags2 srcAccess,
                         VkPipelineStageFlags2 dstStages, VkAccessFlags2 dstAccess);

class Bridge {
public:
    static constexpr uint32_t kRingSize = 32;
    // How long acquireSlot waits for a ring slot's previous submission.
    static constexpr uint64_t kFenceWaitNs = 5'000'000'000ull;

    // Throws on failure, leaving nothing allocated.
    Bridge(quorvane::motion::Device& device, quorvane::motion::Context& context,
           SharedFrameBuffer& frames);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Releases every Vulkan object; safe to call again.
    void destroy();
    // The next ring command buffer, already recording.
    VkCommandBuffer acquireSlot();
    // Ends and submits a command buffer from acquireSlot. A null wait
    // semaphore means no wait; the signal is always made.
    void submit(VkCommandBuffer cmd, VkSemaphore waitSemaphore, uint64_t waitValue,
                VkSemaphore signalSemaphore, uint64_t signalValue, VkSemaphore extraWaitSemaphore,
                uint64_t extraWaitValue);
    // Real frame frameIndex from host slot frameIndex & 1 into the context's
    // input of the same parity; signals the context's progress for it.
    void upload(uint64_t frameIndex, VkSemaphore extraWaitSemaphore, uint64_t extraWaitValue);

    quorvane::motion::Device* device = nullptr;
    quorvane::motion::Context* context = nullptr;
    SharedFrameBuffer* frames = nullptr;
    VkBuffer hostBuffer = VK_NULL_HANDLE;
    VkDeviceMemory hostMemory = VK_NULL_HANDLE;
    VkSemaphore timeline = VK_NULL_HANDLE;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    std::array<VkCommandBuffer, kRingSize> commandBuffers{};
    std::array<VkFence, kRingSize> fences{};
    std::array<bool, kRingSize> inFlight{};
    uint64_t next = 0;

private:
    void build();
};

}  // namespace kestrelune::layer
