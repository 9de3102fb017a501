// The present hook's path for a swapchain being recorded (KESTRELUNE_RECORD
// in the environment, no generator, no upscaler, one swapchain presented).
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>

namespace kestrelune::layer {

struct DeviceRecord;

// Makes the swapchain's recorder on its first present (or refuses the
// swapchain for good), lets it capture this frame, and presents through the
// next layer, waiting on the copy when one was submitted. Always presents;
// returns the next layer's result. Called with the queue's mutex held and
// registryMutex free.
VkResult presentWithRecording(DeviceRecord& record, VkQueue queue, std::uint32_t queueFamily,
                              const VkPresentInfoKHR* info);

}  // namespace kestrelune::layer
