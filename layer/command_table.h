// The layer's front door: loader negotiation, the two lookup functions the
// loader binds, and the one table of Vulkan commands the layer answers
// itself. Every other command goes straight to the next layer, so the layer
// costs nothing for commands it does not intercept.
#pragma once

#include <vulkan/vulkan_core.h>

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

}  // namespace kestrelune::layer
