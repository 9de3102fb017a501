// Swapchain creation's step for showing the frames on the frame generation
// GPU: decides whether this mode applies, builds the remote swapchain and
// registers it under its own address as the game's handle.
#pragma once

#include <vulkan/vulkan_core.h>

#include <string>

#include "common/config.h"
#include "layer/records.h"

namespace kestrelune::layer {

// The game's handle of the new remote swapchain, or VK_NULL_HANDLE when the
// mode does not apply or could not start; a refusal or failure is logged and
// its note goes into `note`, which the creation call stores with its status.
// `createInfo` names no old swapchain.
VkSwapchainKHR startRemoteDisplay(DeviceRecord& record, const VkSwapchainCreateInfoKHR& createInfo,
                                  const config::Profile& profile, bool active, bool frameGenReady,
                                  std::string& note);

}  // namespace kestrelune::layer
