// The layer's front door: loader negotiation, the two lookup functions the
// loader binds, and the one table of Vulkan commands the layer answers
// itself. Every other command goes straight to the next layer, so the layer
// costs nothing for commands it does not intercept.
#pragma once

#include <vulkan/vulkan_core.h>

#include <vector>

#include "layer/loader_interface.h"

namespace kestrelune::layer {

VkResult negotiateLoaderLayerInterfaceVersion(NegotiateLayerInterface* negotiate);
PFN_vkVoidFunction VKAPI_CALL vkGetInstanceProcAddr(VkInstance instance, const char* name);
PFN_vkVoidFunction VKAPI_CALL vkGetDeviceProcAddr(VkDevice device, const char* name);

// The layer's own function for a table name (exact, case-sensitive), or
// null. The depth-tracking rows answer only when depth tracking is on. The
// two lookups above answer a row only when the game enabled the version or
// extension the row needs, on the instance or device they are asked for.
PFN_vkVoidFunction findHook(const char* name);

// The table's two groups: the rows answered whenever the game enabled what
// they need, and the depth-tracking rows.
enum class HookGroup { main, depthTracking };

// Every name of a group's rows, aliases included, in table order and
// whatever the lookups' conditions: for whoever must cover each command the
// layer answers without keeping a list of its own.
std::vector<const char*> hookNames(HookGroup group);

}  // namespace kestrelune::layer
