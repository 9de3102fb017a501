/*
 * Creates a host-visible, host-coherent buffer usable as copy source and destination, and keeps it
 * mapped for its whole life. The constructor either finishes every step or undoes those already
 * taken and rethrows.
 */
#include "engine/staging_buffer.h"

#include "engine/device.h"
#include "engine/vk_struct.h"
#include "engine/vulkan_error.h"

namespace quorvane::motion {

StagingBuffer::StagingBuffer(Device* dev, VkDeviceSize size) : device(dev) {
    try {
        auto info = vkStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
        info.size = size;
        info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        check(device->vkCreateBuffer(device->device, &info, nullptr, &buffer), "staging buffer");
        VkMemoryRequirements req{};
        device->vkGetBufferMemoryRequirements(device->device, buffer, &req);
        auto alloc = vkStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
        alloc.allocationSize = req.size;
        // Coherent memory means writes through mapped need no explicit flush before a copy reads
        // them.
        alloc.memoryTypeIndex =
            device->findMemoryType(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                           VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
        check(device->vkAllocateMemory(device->device, &alloc, nullptr, &memory), "staging memory");
        check(device->vkBindBufferMemory(device->device, buffer, memory, 0), "bind staging memory");
        check(device->vkMapMemory(device->device, memory, 0, VK_WHOLE_SIZE, 0, &mapped),
              "map staging memory");
    } catch (...) {
        // release skips handles still null, so a failure part-way frees only what was made.
        release();
        throw;
    }
}

StagingBuffer::~StagingBuffer() {
    release();
}

void StagingBuffer::release() noexcept {
    if (buffer) device->vkDestroyBuffer(device->device, buffer, nullptr);
    // vkFreeMemory also unmaps mapped memory; the buffer is destroyed first because it is bound to
    // this memory.
    if (memory) device->vkFreeMemory(device->device, memory, nullptr);
    // Nulling the handles makes a repeated release do nothing.
    buffer = VK_NULL_HANDLE;
    memory = VK_NULL_HANDLE;
    mapped = nullptr;
}

}  // namespace quorvane::motion
