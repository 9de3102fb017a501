// The next layer's functions that the layer calls, listed once. Each list is
// an X-macro expanded into the fields of a dispatch record and into the loop
// that fills it; the fill runs once, when the instance or device is created,
// so no call of the game ever looks a function up by name.
//
// Intercepting one more command takes two lines: its row in the name table
// (layer/command_table.cpp, with the version or extension the game must have
// enabled for it) and its next-layer function in one of the lists below.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>

#include "common/present_timing_decls.h"
#include "layer/instance_api.h"

// Instance functions, each looked up by its own name.
#define KESTRELUNE_INSTANCE_FUNCTIONS(X)          \
    X(vkDestroyInstance)                          \
    X(vkEnumeratePhysicalDevices)                 \
    X(vkGetPhysicalDeviceProperties)              \
    X(vkEnumerateDeviceExtensionProperties)       \
    X(vkGetPhysicalDeviceMemoryProperties)        \
    X(vkGetPhysicalDeviceFormatProperties)        \
    X(vkGetPhysicalDeviceSurfacePresentModesKHR)  \
    X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR)  \
    X(vkGetPhysicalDeviceSurfaceCapabilities2KHR) \
    X(vkDestroySurfaceKHR)

// The window-system surface constructors. The layer only hands them on, so
// they are kept untyped and the platform headers stay out of the records.
// Asked after creation, the loader's last link would answer with the top of
// the chain, which is this layer again.
#define KESTRELUNE_INSTANCE_WINDOW_FUNCTIONS(X) \
    X(vkCreateXcbSurfaceKHR)                    \
    X(vkCreateXlibSurfaceKHR)                   \
    X(vkCreateWaylandSurfaceKHR)

// Instance functions promoted to core: (core name, version, the InstanceApi
// flag of the extension). The core name from that version on, else the KHR
// name while the extension is enabled (also when a 1.1 instance's layer below
// leaves the core name unanswered), else none: a layer below may answer a
// name the instance is not allowed to call.
#define KESTRELUNE_INSTANCE_PROMOTED_FUNCTIONS(X)                               \
    X(vkGetPhysicalDeviceProperties2, VK_API_VERSION_1_1, properties2Extension) \
    X(vkGetPhysicalDeviceFeatures2, VK_API_VERSION_1_1, properties2Extension)

// Device functions, each looked up by its own name: those of the commands
// the layer intercepts, then those the swapchain machinery calls itself.
#define KESTRELUNE_DEVICE_FUNCTIONS(X)         \
    X(vkDestroyDevice)                         \
    X(vkCreateSwapchainKHR)                    \
    X(vkDestroySwapchainKHR)                   \
    X(vkGetSwapchainImagesKHR)                 \
    X(vkQueuePresentKHR)                       \
    X(vkGetDeviceQueue)                        \
    X(vkGetDeviceQueue2)                       \
    X(vkAcquireNextImageKHR)                   \
    X(vkAcquireNextImage2KHR)                  \
    X(vkGetSwapchainStatusKHR)                 \
    X(vkWaitForPresentKHR)                     \
    X(vkReleaseSwapchainImagesEXT)             \
    X(vkSetHdrMetadataEXT)                     \
    X(vkSetSwapchainPresentTimingQueueSizeEXT) \
    X(vkGetSwapchainTimingPropertiesEXT)       \
    X(vkGetPastPresentationTimingEXT)          \
    X(vkQueueSubmit)                           \
    X(vkQueueSubmit2)                          \
    X(vkQueueSubmit2KHR)                       \
    X(vkQueueBindSparse)                       \
    X(vkQueueWaitIdle)                         \
    X(vkCreateImage)                           \
    X(vkDestroyImage)                          \
    X(vkCreateImageView)                       \
    X(vkDestroyImageView)                      \
    X(vkCreateRenderPass)                      \
    X(vkDestroyRenderPass)                     \
    X(vkCreateFramebuffer)                     \
    X(vkDestroyFramebuffer)                    \
    X(vkCmdBeginRenderPass)                    \
    X(vkCmdPipelineBarrier)                    \
    X(vkCreateCommandPool)                     \
    X(vkDestroyCommandPool)                    \
    X(vkAllocateCommandBuffers)                \
    X(vkFreeCommandBuffers)                    \
    X(vkBeginCommandBuffer)                    \
    X(vkEndCommandBuffer)                      \
    X(vkResetCommandBuffer)                    \
    X(vkCmdCopyImage)                          \
    X(vkCmdBlitImage)                          \
    X(vkDeviceWaitIdle)                        \
    X(vkCreateSemaphore)                       \
    X(vkDestroySemaphore)                      \
    X(vkGetImageMemoryRequirements)            \
    X(vkAllocateMemory)                        \
    X(vkFreeMemory)                            \
    X(vkBindImageMemory)                       \
    X(vkCreateFence)                           \
    X(vkDestroyFence)                          \
    X(vkWaitForFences)                         \
    X(vkResetFences)                           \
    X(vkCreateSampler)                         \
    X(vkDestroySampler)                        \
    X(vkCreateShaderModule)                    \
    X(vkDestroyShaderModule)                   \
    X(vkCreateDescriptorSetLayout)             \
    X(vkDestroyDescriptorSetLayout)            \
    X(vkCreatePipelineLayout)                  \
    X(vkDestroyPipelineLayout)                 \
    X(vkCreateComputePipelines)                \
    X(vkDestroyPipeline)                       \
    X(vkCreateDescriptorPool)                  \
    X(vkDestroyDescriptorPool)                 \
    X(vkAllocateDescriptorSets)                \
    X(vkUpdateDescriptorSets)                  \
    X(vkCmdBindPipeline)                       \
    X(vkCmdBindDescriptorSets)                 \
    X(vkCmdDispatch)                           \
    X(vkCmdPushConstants)                      \
    X(vkCmdClearColorImage)                    \
    X(vkCreateBuffer)                          \
    X(vkDestroyBuffer)                         \
    X(vkGetBufferMemoryRequirements)           \
    X(vkBindBufferMemory)                      \
    X(vkCmdCopyImageToBuffer)                  \
    X(vkCmdCopyBufferToImage)                  \
    X(vkMapMemory)                             \
    X(vkUnmapMemory)                           \
    X(vkImportSemaphoreFdKHR)                  \
    X(vkGetMemoryHostPointerPropertiesEXT)

// Device functions promoted to core: (core name, version). The core name
// from that version of the device on (falling back to the KHR name), the KHR
// name alone below it.
#define KESTRELUNE_DEVICE_PROMOTED_FUNCTIONS(X)  \
    X(vkCreateRenderPass2, VK_API_VERSION_1_2)   \
    X(vkCmdBeginRenderPass2, VK_API_VERSION_1_2) \
    X(vkCmdBeginRendering, VK_API_VERSION_1_3)   \
    X(vkCmdPipelineBarrier2, VK_API_VERSION_1_3) \
    X(vkWaitSemaphores, VK_API_VERSION_1_2)      \
    X(vkSignalSemaphore, VK_API_VERSION_1_2)     \
    X(vkGetSemaphoreCounterValue, VK_API_VERSION_1_2)

namespace kestrelune::layer {

#define KESTRELUNE_DISPATCH_FIELD(name, ...) PFN_##name name = nullptr;
#define KESTRELUNE_DISPATCH_UNTYPED_FIELD(name) PFN_vkVoidFunction name = nullptr;

// The next layer's instance functions; any may be null.
struct InstanceDispatch {
    KESTRELUNE_INSTANCE_FUNCTIONS(KESTRELUNE_DISPATCH_FIELD)
    KESTRELUNE_INSTANCE_PROMOTED_FUNCTIONS(KESTRELUNE_DISPATCH_FIELD)
    KESTRELUNE_INSTANCE_WINDOW_FUNCTIONS(KESTRELUNE_DISPATCH_UNTYPED_FIELD)
};

// The next layer's device functions; any may be null.
struct DeviceDispatch {
    KESTRELUNE_DEVICE_FUNCTIONS(KESTRELUNE_DISPATCH_FIELD)
    KESTRELUNE_DEVICE_PROMOTED_FUNCTIONS(KESTRELUNE_DISPATCH_FIELD)
};

#undef KESTRELUNE_DISPATCH_FIELD
#undef KESTRELUNE_DISPATCH_UNTYPED_FIELD

// Fills every field through the next layer's lookup for `instance`, whose
// game asked for `api`.
void fillInstanceDispatch(InstanceDispatch& dispatch, PFN_vkGetInstanceProcAddr next,
                          VkInstance instance, const InstanceApi& api);

// Fills every field through the next layer's lookup for `device`, whose
// version (the lower of the instance's and the physical device's) is
// `apiVersion`.
void fillDeviceDispatch(DeviceDispatch& dispatch, PFN_vkGetDeviceProcAddr next, VkDevice device,
                        std::uint32_t apiVersion);

}  // namespace kestrelune::layer
