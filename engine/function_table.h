// The engine's Vulkan function table: every engine call goes through it, since
// nothing links the loader. Lists are X-macros so that the fields, the lookups
// and their order of checking come from one place.
#pragma once

#include <vulkan/vulkan.h>

#include "common/present_timing_decls.h"

// The window-system creation functions are kept without their platform
// headers (the engine never creates surfaces itself). A later include of the
// real platform header repeats these typedefs identically, which C++ allows.
#ifndef VK_KHR_xcb_surface
struct VkXcbSurfaceCreateInfoKHR;
typedef VkResult(VKAPI_PTR* PFN_vkCreateXcbSurfaceKHR)(VkInstance instance,
                                                       const VkXcbSurfaceCreateInfoKHR* pCreateInfo,
                                                       const VkAllocationCallbacks* pAllocator,
                                                       VkSurfaceKHR* pSurface);
#endif
#ifndef VK_KHR_xlib_surface
struct VkXlibSurfaceCreateInfoKHR;
typedef VkResult(VKAPI_PTR* PFN_vkCreateXlibSurfaceKHR)(
    VkInstance instance, const VkXlibSurfaceCreateInfoKHR* pCreateInfo,
    const VkAllocationCallbacks* pAllocator, VkSurfaceKHR* pSurface);
#endif
#ifndef VK_KHR_wayland_surface
struct VkWaylandSurfaceCreateInfoKHR;
typedef VkResult(VKAPI_PTR* PFN_vkCreateWaylandSurfaceKHR)(
    VkInstance instance, const VkWaylandSurfaceCreateInfoKHR* pCreateInfo,
    const VkAllocationCallbacks* pAllocator, VkSurfaceKHR* pSurface);
#endif

// Required instance functions, in the order they are checked.
#define QUORVANE_INSTANCE_REQUIRED(X)           \
    X(vkDestroyInstance)                        \
    X(vkEnumeratePhysicalDevices)               \
    X(vkGetPhysicalDeviceProperties)            \
    X(vkGetPhysicalDeviceProperties2)           \
    X(vkGetPhysicalDeviceFeatures2)             \
    X(vkGetPhysicalDeviceQueueFamilyProperties) \
    X(vkGetPhysicalDeviceMemoryProperties)      \
    X(vkGetPhysicalDeviceFormatProperties)      \
    X(vkEnumerateDeviceExtensionProperties)     \
    X(vkCreateDevice)                           \
    X(vkGetDeviceProcAddr)

#define QUORVANE_INSTANCE_OPTIONAL(X)             \
    X(vkDestroySurfaceKHR)                        \
    X(vkGetPhysicalDeviceSurfaceSupportKHR)       \
    X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR)  \
    X(vkGetPhysicalDeviceSurfaceFormatsKHR)       \
    X(vkGetPhysicalDeviceSurfacePresentModesKHR)  \
    X(vkGetPhysicalDeviceSurfaceCapabilities2KHR) \
    X(vkCreateXcbSurfaceKHR)                      \
    X(vkCreateXlibSurfaceKHR)                     \
    X(vkCreateWaylandSurfaceKHR)

// Required device functions, in the order they are checked. vkFreeCommandBuffers
// is here because one-shot command buffers go back to their pool after use.
#define QUORVANE_DEVICE_REQUIRED(X)  \
    X(vkDestroyDevice)               \
    X(vkGetDeviceQueue)              \
    X(vkDeviceWaitIdle)              \
    X(vkQueueWaitIdle)               \
    X(vkCreateImage)                 \
    X(vkDestroyImage)                \
    X(vkGetImageMemoryRequirements)  \
    X(vkCreateImageView)             \
    X(vkDestroyImageView)            \
    X(vkCreateBuffer)                \
    X(vkDestroyBuffer)               \
    X(vkGetBufferMemoryRequirements) \
    X(vkAllocateMemory)              \
    X(vkFreeMemory)                  \
    X(vkBindImageMemory)             \
    X(vkBindBufferMemory)            \
    X(vkMapMemory)                   \
    X(vkUnmapMemory)                 \
    X(vkCreateSampler)               \
    X(vkDestroySampler)              \
    X(vkCreateShaderModule)          \
    X(vkDestroyShaderModule)         \
    X(vkCreateDescriptorSetLayout)   \
    X(vkDestroyDescriptorSetLayout)  \
    X(vkCreatePipelineLayout)        \
    X(vkDestroyPipelineLayout)       \
    X(vkCreateComputePipelines)      \
    X(vkDestroyPipeline)             \
    X(vkCreateDescriptorPool)        \
    X(vkDestroyDescriptorPool)       \
    X(vkAllocateDescriptorSets)      \
    X(vkUpdateDescriptorSets)        \
    X(vkCreateCommandPool)           \
    X(vkDestroyCommandPool)          \
    X(vkAllocateCommandBuffers)      \
    X(vkFreeCommandBuffers)          \
    X(vkBeginCommandBuffer)          \
    X(vkResetCommandBuffer)          \
    X(vkEndCommandBuffer)            \
    X(vkCmdBindPipeline)             \
    X(vkCmdBindDescriptorSets)       \
    X(vkCmdDispatch)                 \
    X(vkCmdCopyBufferToImage)        \
    X(vkCmdCopyImageToBuffer)        \
    X(vkCmdClearColorImage)          \
    X(vkCmdResetQueryPool)           \
    X(vkCreateQueryPool)             \
    X(vkDestroyQueryPool)            \
    X(vkGetQueryPoolResults)         \
    X(vkCreateSemaphore)             \
    X(vkDestroySemaphore)            \
    X(vkWaitSemaphores)              \
    X(vkSignalSemaphore)             \
    X(vkGetSemaphoreCounterValue)    \
    X(vkCreateFence)                 \
    X(vkDestroyFence)                \
    X(vkWaitForFences)               \
    X(vkResetFences)

#define QUORVANE_DEVICE_OPTIONAL(X)            \
    X(vkGetMemoryFdKHR)                        \
    X(vkGetSemaphoreFdKHR)                     \
    X(vkGetMemoryHostPointerPropertiesEXT)     \
    X(vkSetSwapchainPresentTimingQueueSizeEXT) \
    X(vkGetSwapchainTimingPropertiesEXT)       \
    X(vkGetPastPresentationTimingEXT)          \
    X(vkCreateSwapchainKHR)                    \
    X(vkDestroySwapchainKHR)                   \
    X(vkGetSwapchainImagesKHR)                 \
    X(vkAcquireNextImageKHR)                   \
    X(vkQueuePresentKHR)                       \
    X(vkCmdCopyImage)                          \
    X(vkCmdBlitImage)

namespace quorvane::motion {

struct FunctionTable {
#define QUORVANE_FIELD(name) PFN_##name name = nullptr;
    QUORVANE_INSTANCE_REQUIRED(QUORVANE_FIELD)
    QUORVANE_INSTANCE_OPTIONAL(QUORVANE_FIELD)
    QUORVANE_DEVICE_REQUIRED(QUORVANE_FIELD)
    QUORVANE_DEVICE_OPTIONAL(QUORVANE_FIELD)
#undef QUORVANE_FIELD
    // Core, KHR or the engine's translation over the classic commands (Sync2Mode).
    PFN_vkQueueSubmit2 vkQueueSubmit2 = nullptr;
    PFN_vkCmdPipelineBarrier2 vkCmdPipelineBarrier2 = nullptr;
    PFN_vkCmdWriteTimestamp2 vkCmdWriteTimestamp2 = nullptr;
    // The instance the instance-level entries were looked up through.
    VkInstance tableInstance = VK_NULL_HANDLE;
};

}  // namespace quorvane::motion
