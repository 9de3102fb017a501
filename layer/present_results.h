// What the answers of the layer's own presents and acquires of generated
// frames mean, alike for every generator.
#pragma once

#include <vulkan/vulkan_core.h>

namespace kestrelune::layer {

// Whether a generated present counts as shown.
bool presentShown(VkResult result);

// The answers of the layer's own acquires and presents of generated frames
// that the game must hear of, as it would from its own calls: the window's
// swapchain is out of date, its surface or the device is lost.
bool gameMustHear(VkResult result);

// What the game gets: such an answer to a generated frame wins, so the game
// rebuilds its swapchain or gives up; else the real frame's own result.
VkResult presentResult(VkResult generatedStop, VkResult realFrame);

}  // namespace kestrelune::layer
