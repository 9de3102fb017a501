// The game's device as the layer sees it: its handles and UUID, what device
// creation achieved, and the next layer's functions that the swapchain
// machinery calls directly. Work recorded or submitted through these
// functions bypasses the layer's own hooks; whatever goes to a game queue
// through them runs under that queue's mutex.
#pragma once

#include <vulkan/vulkan_core.h>

#include <array>
#include <cstdint>

#include "layer/dispatch_table.h"
#include "layer/loader_interface.h"

namespace kestrelune::layer {

// The next layer's device functions are the dispatch list's
// (layer/dispatch_table.h), the same the device's record holds.
struct GameDevice : DeviceDispatch {
    VkDevice device = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    // Must be called for every dispatchable object the layer makes on the
    // device (command buffers); null when the loader gave none.
    PFN_SetDeviceLoaderData setDeviceLoaderData = nullptr;
    std::array<std::uint8_t, VK_UUID_SIZE> deviceUUID{};  // all zero when not queried
    bool canShareFrames = false;

    bool hostMemoryImport = false;  // VK_EXT_external_memory_host enabled
    // Enabled, and the three present-timing functions exist; without it
    // those three are null here.
    bool presentTiming = false;
    // The instance's, when the physical device was enumerated through the layer.
    PFN_vkGetPhysicalDeviceMemoryProperties vkGetPhysicalDeviceMemoryProperties = nullptr;
    PFN_vkGetPhysicalDeviceFormatProperties vkGetPhysicalDeviceFormatProperties = nullptr;
};

// Takes the device functions from the record's dispatch. The present-timing
// functions are kept only while `presentTiming` is set, and it is cleared
// unless all three exist.
void takeDeviceFunctions(GameDevice& game, const DeviceDispatch& next);

}  // namespace kestrelune::layer
