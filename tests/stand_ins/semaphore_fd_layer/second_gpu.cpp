/*
 * Lets one driver that the loader lists twice pass as two GPUs. copyIndices numbers the repeated
 * listings, and applyCopyIndex and rewriteDeviceUuids use that number to change the UUIDs reported
 * for each copy.
 */
#include "tests/stand_ins/semaphore_fd_layer/second_gpu.h"

#include <cstdlib>
#include <cstring>

namespace kestrelune::test::semaphore_fd {

bool secondGpuEnabled() {
    // Read once on first call. Unset, empty or "0" means off, and any other value means on.
    static const bool enabled = [] {
        const char* value = std::getenv("KESTRELUNE_TEST_SECOND_GPU");
        return value && *value && std::strcmp(value, "0") != 0;
    }();
    return enabled;
}

std::map<VkPhysicalDevice, uint8_t> copyIndices(const std::vector<VkPhysicalDevice>& gpus,
                                                PFN_vkGetPhysicalDeviceProperties properties) {
    // The driver's answer is all that tells two listings of one driver apart
    // from two GPUs: same name, driver version and pipeline cache UUID.
    std::vector<VkPhysicalDeviceProperties> seen;
    std::map<VkPhysicalDevice, uint8_t> indices;
    for (VkPhysicalDevice gpu : gpus) {
        VkPhysicalDeviceProperties p{};
        properties(gpu, &p);
        uint8_t index = 0;
        // Counts matching earlier entries. For listings X, Y, X' where X' matches X, the indices
        // are 0, 0, 1, and a third copy of X gets 2.
        for (const VkPhysicalDeviceProperties& earlier : seen)
            if (earlier.vendorID == p.vendorID && earlier.deviceID == p.deviceID &&
                earlier.driverVersion == p.driverVersion &&
                std::strcmp(earlier.deviceName, p.deviceName) == 0 &&
                std::memcmp(earlier.pipelineCacheUUID, p.pipelineCacheUUID, VK_UUID_SIZE) == 0)
                ++index;
        seen.push_back(p);
        indices[gpu] = index;
    }
    return indices;
}

void applyCopyIndex(uint8_t index, uint8_t uuid[VK_UUID_SIZE]) {
    // Index 0 leaves the UUID unchanged, and index 1 flips the low bit of the last byte, so each
    // copy differs from the first.
    uuid[VK_UUID_SIZE - 1] ^= index;
}

void rewriteDeviceUuids(uint8_t index, VkPhysicalDeviceProperties2* properties) {
    if (!index) return;
    // Walks the whole pNext chain, because either UUID-bearing struct may appear in it, at any
    // position.
    for (auto* node = static_cast<VkBaseOutStructure*>(properties->pNext); node;
         node = node->pNext) {
        if (node->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES)
            applyCopyIndex(index,
                           reinterpret_cast<VkPhysicalDeviceIDProperties*>(node)->deviceUUID);
        else if (node->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_PROPERTIES)
            applyCopyIndex(index,
                           reinterpret_cast<VkPhysicalDeviceVulkan11Properties*>(node)->deviceUUID);
    }
}

}  // namespace kestrelune::test::semaphore_fd
