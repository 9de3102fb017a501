// The stand-in's second behaviour: with KESTRELUNE_TEST_SECOND_GPU set, a
// GPU that the loader shows again (the same driver listed twice) reports a
// device UUID of its own, so one software GPU can play two.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <map>
#include <vector>

namespace kestrelune::test::semaphore_fd {

bool secondGpuEnabled();

// How many earlier entries of `gpus` describe the same device as each entry;
// the n-th copy's UUID has its last byte XORed with n.
std::map<VkPhysicalDevice, uint8_t> copyIndices(const std::vector<VkPhysicalDevice>& gpus,
                                                PFN_vkGetPhysicalDeviceProperties properties);

// The UUID the stand-in reports for copy `index`; copy 0 keeps the driver's.
void applyCopyIndex(uint8_t index, uint8_t uuid[VK_UUID_SIZE]);

// Rewrites every device UUID in a vkGetPhysicalDeviceProperties2 answer.
void rewriteDeviceUuids(uint8_t index, VkPhysicalDeviceProperties2* properties);

}  // namespace kestrelune::test::semaphore_fd
