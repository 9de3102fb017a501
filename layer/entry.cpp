// The three functions the Vulkan loader binds the layer through; the only
// symbols the library exports.
#include <vulkan/vulkan_core.h>

#include "layer/command_table.h"
#include "layer/loader_interface.h"

// Gives the exports C linkage and default visibility, so the loader finds them by their plain
// Vulkan names.
#define KESTRELUNE_EXPORT extern "C" __attribute__((visibility("default")))

KESTRELUNE_EXPORT VKAPI_ATTR VkResult VKAPI_CALL
vkNegotiateLoaderLayerInterfaceVersion(kestrelune::layer::NegotiateLayerInterface* negotiate) {
    // The negotiation result is passed back unchanged.
    return kestrelune::layer::negotiateLoaderLayerInterfaceVersion(negotiate);
}

KESTRELUNE_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL
vkGetInstanceProcAddr(VkInstance instance, const char* name) {
    // The qualified call reaches the layer's function of the same name, not this exported one, so
    // it cannot recurse.
    return kestrelune::layer::vkGetInstanceProcAddr(instance, name);
}

KESTRELUNE_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetDeviceProcAddr(VkDevice device,
                                                                               const char* name) {
    // Device-level lookups take the same path as instance-level ones.
    return kestrelune::layer::vkGetDeviceProcAddr(device, name);
}
