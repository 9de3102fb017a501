// Declarations of VK_EXT_present_timing, VK_KHR_present_id2,
// VK_KHR_present_wait2 and VK_KHR_calibrated_timestamps for Vulkan headers that
// predate them; the engine and the layer both take them from here. Each block
// is guarded on the extension's own macro and defines it, so whichever
// declaration is seen first is the only one, and newer headers win outright.
#pragma once

#include <vulkan/vulkan.h>

#ifndef VK_KHR_calibrated_timestamps
#define VK_KHR_calibrated_timestamps 1
#define VK_KHR_CALIBRATED_TIMESTAMPS_EXTENSION_NAME "VK_KHR_calibrated_timestamps"
// A typedef of the EXT enum, so time-domain values of either spelling are interchangeable wherever
// either type is expected.
typedef VkTimeDomainEXT VkTimeDomainKHR;
// Structure type values must equal the Vulkan registry's exactly, since implementations identify
// structures in a pNext chain by sType alone.
#define VK_STRUCTURE_TYPE_CALIBRATED_TIMESTAMP_INFO_KHR ((VkStructureType)1000184000)
#define VK_TIME_DOMAIN_DEVICE_KHR ((VkTimeDomainKHR)0)
#define VK_TIME_DOMAIN_CLOCK_MONOTONIC_KHR ((VkTimeDomainKHR)1)
#define VK_TIME_DOMAIN_CLOCK_MONOTONIC_RAW_KHR ((VkTimeDomainKHR)2)
#define VK_TIME_DOMAIN_QUERY_PERFORMANCE_COUNTER_KHR ((VkTimeDomainKHR)3)
typedef struct VkCalibratedTimestampInfoKHR {
    VkStructureType sType;
    const void* pNext;
    VkTimeDomainKHR timeDomain;
} VkCalibratedTimestampInfoKHR;
// Only pointer types are declared, so callers must look these functions up at run time through the
// loader's GetProcAddr entry points.
typedef VkResult(VKAPI_PTR* PFN_vkGetPhysicalDeviceCalibrateableTimeDomainsKHR)(
    VkPhysicalDevice physicalDevice, uint32_t* pTimeDomainCount, VkTimeDomainKHR* pTimeDomains);
// pTimestamps receives timestampCount values, one per pTimestampInfos entry, and pMaxDeviation a
// single bound for the whole call.
typedef VkResult(VKAPI_PTR* PFN_vkGetCalibratedTimestampsKHR)(
    VkDevice device, uint32_t timestampCount, const VkCalibratedTimestampInfoKHR* pTimestampInfos,
    uint64_t* pTimestamps, uint64_t* pMaxDeviation);
#endif

#ifndef VK_KHR_present_id2
#define VK_KHR_present_id2 1
#define VK_KHR_PRESENT_ID_2_EXTENSION_NAME "VK_KHR_present_id2"
#define VK_STRUCTURE_TYPE_SURFACE_CAPABILITIES_PRESENT_ID_2_KHR ((VkStructureType)1000479000)
#define VK_STRUCTURE_TYPE_PRESENT_ID_2_KHR ((VkStructureType)1000479001)
#define VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_2_FEATURES_KHR ((VkStructureType)1000479002)
// Cast to the core flag type so it can be ORed into swapchain create flags without a conversion
// warning.
#define VK_SWAPCHAIN_CREATE_PRESENT_ID_2_BIT_KHR ((VkSwapchainCreateFlagBitsKHR)0x40)
// An output structure, hence the non-const pNext: the implementation writes presentId2Supported
// when it is chained to a surface capabilities query.
typedef struct VkSurfaceCapabilitiesPresentId2KHR {
    VkStructureType sType;
    void* pNext;
    VkBool32 presentId2Supported;
} VkSurfaceCapabilitiesPresentId2KHR;
// Input structure chained into a present: pPresentIds holds swapchainCount ids, one per swapchain
// being presented.
typedef struct VkPresentId2KHR {
    VkStructureType sType;
    const void* pNext;
    uint32_t swapchainCount;
    const uint64_t* pPresentIds;
} VkPresentId2KHR;
typedef struct VkPhysicalDevicePresentId2FeaturesKHR {
    VkStructureType sType;
    void* pNext;
    VkBool32 presentId2;
} VkPhysicalDevicePresentId2FeaturesKHR;
#endif

#ifndef VK_KHR_present_wait2
#define VK_KHR_present_wait2 1
// presentId names a present tagged through VkPresentId2KHR; timeout is in nanoseconds, as for
// other Vulkan waits.
typedef struct VkPresentWait2InfoKHR {
    VkStructureType sType;
    const void* pNext;
    uint64_t presentId;
    uint64_t timeout;
} VkPresentWait2InfoKHR;
typedef VkResult(VKAPI_PTR* PFN_vkWaitForPresent2KHR)(
    VkDevice device, VkSwapchainKHR swapchain, const VkPresentWait2InfoKHR* pPresentWait2Info);
#endif

#ifndef VK_EXT_present_timing
#define VK_EXT_present_timing 1
#define VK_EXT_PRESENT_TIMING_EXTENSION_NAME "VK_EXT_present_timing"
// An error code, so negative like every VkResult error.
#define VK_ERROR_PRESENT_TIMING_QUEUE_FULL_EXT ((VkResult)-1000208000)
#define VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_TIMING_FEATURES_EXT ((VkStructureType)1000208000)
#define VK_STRUCTURE_TYPE_SWAPCHAIN_TIMING_PROPERTIES_EXT ((VkStructureType)1000208001)
#define VK_STRUCTURE_TYPE_SWAPCHAIN_TIME_DOMAIN_PROPERTIES_EXT ((VkStructureType)1000208002)
#define VK_STRUCTURE_TYPE_PRESENT_TIMINGS_INFO_EXT ((VkStructureType)1000208003)
#define VK_STRUCTURE_TYPE_PRESENT_TIMING_INFO_EXT ((VkStructureType)1000208004)
#define VK_STRUCTURE_TYPE_PAST_PRESENTATION_TIMING_INFO_EXT ((VkStructureType)1000208005)
#define VK_STRUCTURE_TYPE_PAST_PRESENTATION_TIMING_PROPERTIES_EXT ((VkStructureType)1000208006)
#define VK_STRUCTURE_TYPE_PAST_PRESENTATION_TIMING_EXT ((VkStructureType)1000208007)
#define VK_STRUCTURE_TYPE_PRESENT_TIMING_SURFACE_CAPABILITIES_EXT ((VkStructureType)1000208008)
#define VK_STRUCTURE_TYPE_SWAPCHAIN_CALIBRATED_TIMESTAMP_INFO_EXT ((VkStructureType)1000208009)
#define VK_SWAPCHAIN_CREATE_PRESENT_TIMING_BIT_EXT ((VkSwapchainCreateFlagBitsKHR)0x200)
// Cast to VkTimeDomainKHR so these can be stored in the time-domain fields of the structures
// below.
#define VK_TIME_DOMAIN_PRESENT_STAGE_LOCAL_EXT ((VkTimeDomainKHR)1000208000)
#define VK_TIME_DOMAIN_SWAPCHAIN_LOCAL_EXT ((VkTimeDomainKHR)1000208001)
// Stage flags are bit masks and may be combined, for example 0x1u | 0x4u asks about two stages at
// once.
typedef VkFlags VkPresentStageFlagsEXT;
#define VK_PRESENT_STAGE_QUEUE_OPERATIONS_END_BIT_EXT 0x1u
#define VK_PRESENT_STAGE_REQUEST_DEQUEUED_BIT_EXT 0x2u
#define VK_PRESENT_STAGE_IMAGE_FIRST_PIXEL_OUT_BIT_EXT 0x4u
#define VK_PRESENT_STAGE_IMAGE_FIRST_PIXEL_VISIBLE_BIT_EXT 0x8u
typedef VkFlags VkPastPresentationTimingFlagsEXT;
#define VK_PAST_PRESENTATION_TIMING_ALLOW_PARTIAL_RESULTS_BIT_EXT 0x1u
#define VK_PAST_PRESENTATION_TIMING_ALLOW_OUT_OF_ORDER_RESULTS_BIT_EXT 0x2u
typedef VkFlags VkPresentTimingInfoFlagsEXT;
#define VK_PRESENT_TIMING_INFO_PRESENT_AT_RELATIVE_TIME_BIT_EXT 0x1u
#define VK_PRESENT_TIMING_INFO_PRESENT_AT_NEAREST_REFRESH_CYCLE_BIT_EXT 0x2u
// A feature structure: chained into the physical-device feature query to read support, and into
// device creation to enable it.
typedef struct VkPhysicalDevicePresentTimingFeaturesEXT {
    VkStructureType sType;
    void* pNext;
    VkBool32 presentTiming;
    VkBool32 presentAtAbsoluteTime;
    VkBool32 presentAtRelativeTime;
} VkPhysicalDevicePresentTimingFeaturesEXT;
typedef struct VkPresentTimingSurfaceCapabilitiesEXT {
    VkStructureType sType;
    void* pNext;
    VkBool32 presentTimingSupported;
    VkBool32 presentAtAbsoluteTimeSupported;
    VkBool32 presentAtRelativeTimeSupported;
    // A mask of the VK_PRESENT_STAGE bits above, written by the implementation.
    VkPresentStageFlagsEXT presentStageQueries;
} VkPresentTimingSurfaceCapabilitiesEXT;
typedef struct VkSwapchainCalibratedTimestampInfoEXT {
    VkStructureType sType;
    const void* pNext;
    VkSwapchainKHR swapchain;
    VkPresentStageFlagsEXT presentStage;
    uint64_t timeDomainId;
} VkSwapchainCalibratedTimestampInfoEXT;
typedef struct VkSwapchainTimingPropertiesEXT {
    VkStructureType sType;
    void* pNext;
    uint64_t refreshDuration;
    uint64_t refreshInterval;
} VkSwapchainTimingPropertiesEXT;
// timeDomainCount sizes both arrays, which run in parallel: each pTimeDomains entry has the
// matching pTimeDomainIds entry.
typedef struct VkSwapchainTimeDomainPropertiesEXT {
    VkStructureType sType;
    void* pNext;
    uint32_t timeDomainCount;
    VkTimeDomainKHR* pTimeDomains;
    uint64_t* pTimeDomainIds;
} VkSwapchainTimeDomainPropertiesEXT;
typedef struct VkPastPresentationTimingInfoEXT {
    VkStructureType sType;
    const void* pNext;
    VkPastPresentationTimingFlagsEXT flags;
    VkSwapchainKHR swapchain;
} VkPastPresentationTimingInfoEXT;
typedef struct VkPresentStageTimeEXT {
    VkPresentStageFlagsEXT stage;
    uint64_t time;
} VkPresentStageTimeEXT;
// One report per past present: presentStageCount entries of pPresentStages, each pairing a stage
// bit with its time in the domain named by timeDomain and timeDomainId.
typedef struct VkPastPresentationTimingEXT {
    VkStructureType sType;
    void* pNext;
    uint64_t presentId;
    uint64_t targetTime;
    uint32_t presentStageCount;
    VkPresentStageTimeEXT* pPresentStages;
    VkTimeDomainKHR timeDomain;
    uint64_t timeDomainId;
    VkBool32 reportComplete;
} VkPastPresentationTimingEXT;
// Output of the past-timing query: presentationTimingCount entries of pPresentationTimings.
typedef struct VkPastPresentationTimingPropertiesEXT {
    VkStructureType sType;
    void* pNext;
    uint64_t timingPropertiesCounter;
    uint64_t timeDomainsCounter;
    uint32_t presentationTimingCount;
    VkPastPresentationTimingEXT* pPresentationTimings;
} VkPastPresentationTimingPropertiesEXT;
// targetTime is read in the domain given by timeDomainId; flags choose its relative or
// nearest-refresh-cycle meaning.
typedef struct VkPresentTimingInfoEXT {
    VkStructureType sType;
    const void* pNext;
    VkPresentTimingInfoFlagsEXT flags;
    uint64_t targetTime;
    uint64_t timeDomainId;
    VkPresentStageFlagsEXT presentStageQueries;
    VkPresentStageFlagsEXT targetTimeDomainPresentStage;
} VkPresentTimingInfoEXT;
// Chained into a present with swapchainCount entries in pTimingInfos, one per swapchain presented.
typedef struct VkPresentTimingsInfoEXT {
    VkStructureType sType;
    const void* pNext;
    uint32_t swapchainCount;
    const VkPresentTimingInfoEXT* pTimingInfos;
} VkPresentTimingsInfoEXT;
// Sets a swapchain's timing queue size; VK_ERROR_PRESENT_TIMING_QUEUE_FULL_EXT above is the
// matching error result.
typedef VkResult(VKAPI_PTR* PFN_vkSetSwapchainPresentTimingQueueSizeEXT)(VkDevice device,
                                                                         VkSwapchainKHR swapchain,
                                                                         uint32_t size);
// Returns the timing properties together with a separate counter output, the same pairing the
// time-domain query uses below.
typedef VkResult(VKAPI_PTR* PFN_vkGetSwapchainTimingPropertiesEXT)(
    VkDevice device, VkSwapchainKHR swapchain,
    VkSwapchainTimingPropertiesEXT* pSwapchainTimingProperties,
    uint64_t* pSwapchainTimingPropertiesCounter);
typedef VkResult(VKAPI_PTR* PFN_vkGetSwapchainTimeDomainPropertiesEXT)(
    VkDevice device, VkSwapchainKHR swapchain,
    VkSwapchainTimeDomainPropertiesEXT* pSwapchainTimeDomainProperties,
    uint64_t* pTimeDomainsCounter);
typedef VkResult(VKAPI_PTR* PFN_vkGetPastPresentationTimingEXT)(
    VkDevice device, const VkPastPresentationTimingInfoEXT* pPastPresentationTimingInfo,
    VkPastPresentationTimingPropertiesEXT* pPastPresentationTimingProperties);
#endif
