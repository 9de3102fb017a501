// What swapchain creation asks the surface through the next layer: the
// real capabilities and present modes, not the reduced ones the layer
// reports to a game that is being upscaled.
#pragma once

#include <vulkan/vulkan_core.h>

#include <optional>
#include <vector>

#include "layer/records.h"
#include "layer/swapchain/swapchain_plan.h"

namespace kestrelune::layer {

// The surface's capabilities; nothing when the next layer lacks the query
// or it fails.
std::optional<VkSurfaceCapabilitiesKHR> realSurfaceCapabilities(const InstanceRecord& instance,
                                                                VkPhysicalDevice physicalDevice,
                                                                VkSurfaceKHR surface);

// The surface's present modes; empty when they cannot be asked for.
std::vector<VkPresentModeKHR> realPresentModes(const InstanceRecord& instance,
                                               VkPhysicalDevice physicalDevice,
                                               VkSurfaceKHR surface);

// The present-timing support of the surface, through the second
// capabilities query; nothing when the instance cannot make that query.
TimingProbe probePresentTiming(const InstanceRecord& instance, VkPhysicalDevice physicalDevice,
                               VkSurfaceKHR surface);

}  // namespace kestrelune::layer
