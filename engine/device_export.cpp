// The engine's export of frames and timelines to another device (the layer
// shares them with the game's GPU).
#include <stdexcept>

#include "engine/device.h"
#include "engine/vk_struct.h"
#include "engine/vulkan_error.h"

namespace quorvane::motion {

// vkGetMemoryFdKHR is a loaded entry point that may be null, so a device without it throws here
// instead of calling through a null pointer. A returned descriptor is a new one that belongs to
// the caller.
int Device::exportMemory(VkDeviceMemory memory) {
    if (!vkGetMemoryFdKHR) throw std::runtime_error(gpuName + " can't export memory");
    auto info = vkStruct<VkMemoryGetFdInfoKHR>(VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR);
    info.memory = memory;
    info.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
    int fd = -1;
    check(vkGetMemoryFdKHR(device, &info, &fd), "export memory");
    return fd;
}

// Same shape as exportMemory, but for a semaphore: it uses the opaque-fd handle type, so the
// importing device has to use that same type.
int Device::exportSemaphore(VkSemaphore semaphore) {
    if (!vkGetSemaphoreFdKHR) throw std::runtime_error(gpuName + " can't export semaphores");
    auto info = vkStruct<VkSemaphoreGetFdInfoKHR>(VK_STRUCTURE_TYPE_SEMAPHORE_GET_FD_INFO_KHR);
    info.semaphore = semaphore;
    info.handleType = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT;
    int fd = -1;
    check(vkGetSemaphoreFdKHR(device, &info, &fd), "export semaphore");
    return fd;
}

}  // namespace quorvane::motion
