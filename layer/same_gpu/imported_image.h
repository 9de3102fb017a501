// Engine images and timelines as the game's device sees them: created on the
// game's device over memory and payloads exported by the engine's device on
// the same GPU.
#pragma once

#include <vulkan/vulkan_core.h>

#include "engine/context_types.h"
#include "layer/game_device.h"

namespace kestrelune::layer {

struct ImportedImage {
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;  // dedicated to `image`
};

// The driver owns `fd` only after a successful import, so every failure
// closes it and leaves nothing behind; throws VulkanError ("import image",
// "import image memory", "bind imported memory").
ImportedImage importImage(const GameDevice& game, const quorvane::motion::Image& engineImage,
                          int fd);

// A timeline semaphore over the exported payload; throws VulkanError
// ("timeline semaphore", "import timeline semaphore").
VkSemaphore importTimelineSemaphore(const GameDevice& game, int fd);

// Destroys and frees both handles when set and clears them.
void releaseImported(const GameDevice& game, ImportedImage& imported);

}  // namespace kestrelune::layer
