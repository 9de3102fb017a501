// Attaching an upscaler to a swapchain that swapchain creation just made at
// the window's size for a game that renders smaller.
#pragma once

#include <vulkan/vulkan_core.h>

#include <string>

#include "common/config.h"
#include "layer/records.h"

namespace kestrelune::layer {

// Builds the upscaler of `swapchain`, registers it in the record and logs
// the sizes. False when it could not be built: `note` then holds the reason
// (also logged) and nothing of it is left.
bool startUpscaling(DeviceRecord& record, VkSwapchainKHR swapchain,
                    const VkSwapchainCreateInfoKHR& gameInfo, VkExtent2D outputExtent,
                    const config::Profile& profile, std::string& note);

}  // namespace kestrelune::layer
