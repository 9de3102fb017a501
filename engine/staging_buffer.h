// A host-visible buffer for uploads, read-backs or one report step.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>

namespace quorvane::motion {

class Device;

class StagingBuffer {
public:
    StagingBuffer(Device* device, VkDeviceSize size);
    ~StagingBuffer();
    StagingBuffer(const StagingBuffer&) = delete;
    StagingBuffer& operator=(const StagingBuffer&) = delete;

    Device* device;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;  // host-visible, host-coherent
    void* mapped = nullptr;                  // the whole allocation

private:
    void release() noexcept;
};

}  // namespace quorvane::motion
