// Runs the GPU enumeration under whatever loader environment the test gave
// this process, and prints what the loader itself reports next to what the
// enumeration made of it.
#include <vulkan/vulkan.h>

#include <cstdio>
#include <string>

#include "common/gpu_list.h"

namespace {

// Physical devices as the loader counts them, duplicates included; -1 when no
// instance can be made.
int loaderDeviceCount() {
    VkInstanceCreateInfo create{};
    create.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    VkInstance instance = VK_NULL_HANDLE;
    if (vkCreateInstance(&create, nullptr, &instance) != VK_SUCCESS) return -1;
    uint32_t count = 0;
    vkEnumeratePhysicalDevices(instance, &count, nullptr);
    vkDestroyInstance(instance, nullptr);
    return static_cast<int>(count);
}

}  // namespace

int main() {
    std::printf("loader %d\n", loaderDeviceCount());
    std::string error;
    for (const auto& gpu : kestrelune::gpu::enumerateGpus(error))
        std::printf("gpu %s %s\n", kestrelune::uuidHex(gpu.uuid).c_str(), gpu.driverName.c_str());
    std::printf("error %s\n", error.c_str());
    return 0;
}
