// What the engine's logical device is created with: extensions, features,
// synchronization2 mode and queue families, decided from what the GPU offers
// and reports. Plain functions over plain records, so every GPU is a table row.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/sync2_fallback.h"

namespace quorvane::motion {

struct DeviceRequest {
    bool needExternalFd = false;
    bool needHostMemory = false;
    bool present = false;
    bool compat = false;
};

// First half, from the offered extensions alone: the requirement checks that
// need no features, and which feature records to read.
struct ExtensionPlan {
    std::vector<std::string> extensions;  // enabled so far, in order
    bool hostMemoryImport = false;
    std::string calibratedExtension;  // noted; enabled only with present timing
    bool presentTimingWanted = false;
    std::string robustnessExtension;   // noted; enabled only with null descriptors
    bool queryVulkan13 = false;        // chain the Vulkan 1.3 feature record
    bool querySync2Extension = false;  // chain the VK_KHR_synchronization2 record
};

ExtensionPlan planExtensions(const std::string& gpuName, const std::set<std::string>& offered,
                             uint32_t apiVersion, const DeviceRequest& request);

// What vkGetPhysicalDeviceFeatures2 answered for the records that were read.
struct ReportedFeatures {
    bool storageImageWriteWithoutFormat = false;
    bool storageImageReadWithoutFormat = false;
    bool storageImageExtendedFormats = false;
    bool timelineSemaphore = false;
    bool synchronization2 = false;  // from the record that was read (1.3 or extension)
    bool nullDescriptor = false;
    bool presentId2 = false;
    bool presentTiming = false;
    bool presentAtRelativeTime = false;
};

struct DevicePlan {
    std::vector<std::string> extensions;  // the whole list, in order
    Sync2Mode sync2Mode = Sync2Mode::Translated;
    bool nullDescriptors = false;
    bool presentTiming = false;
    bool hostMemoryImport = false;
};

// Second half: throws "<gpu> lacks timeline semaphores" and "<gpu> lacks
// shaderStorageImageWriteWithoutFormat".
DevicePlan planDevice(const std::string& gpuName, const ExtensionPlan& extensions,
                      const ReportedFeatures& features, uint32_t apiVersion,
                      const DeviceRequest& request);

struct QueueFamily {
    VkQueueFlags flags = 0;
    uint32_t timestampValidBits = 0;
};

struct QueuePlan {
    uint32_t queueFamily = 0;
    uint32_t presentQueueFamily = 0;
    bool timestamps = true;
};

// A compute family without graphics is preferred; presenting adds a graphics
// family when the compute one has none. Throws "<gpu> has no compute queue"
// and "<gpu> has no graphics queue to present from".
QueuePlan planQueues(const std::string& gpuName, const std::vector<QueueFamily>& families,
                     bool present);

}  // namespace quorvane::motion
