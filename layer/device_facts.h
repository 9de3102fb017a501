// Reading what a physical device offers from the next layer, for the device
// plan (layer/device_plan.h). The only part of the plan that calls Vulkan.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <optional>

#include "layer/device_plan.h"
#include "layer/dispatch_table.h"
#include "layer/instance_api.h"

namespace kestrelune::layer {

// The facts of `physicalDevice`, of version `physicalDeviceVersion` (none
// when it could not be asked), through `dispatch`, the next layer's functions
// resolved for the game's instance, whose version and extensions `api`
// describes: a query promoted after that version was resolved by its
// extension name. Feature records are read only where the device offers what
// declares them. `queryable` stays false when a function or the version the
// facts need is missing.
DeviceFacts readDeviceFacts(VkPhysicalDevice physicalDevice,
                            std::optional<std::uint32_t> physicalDeviceVersion,
                            const InstanceDispatch& dispatch, const InstanceApi& api);

}  // namespace kestrelune::layer
