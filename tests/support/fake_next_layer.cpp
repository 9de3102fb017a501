/*
 * Stands in for the layer or driver below the layer under test: each Vulkan entry point here
 * records its name into the FakeNextLayer currently installed, captures what the layer passed
 * down, and answers with values or queued results the test set beforehand. FakeNextLayer puts
 * itself in a global on construction and puts back the previous one on destruction, so every free
 * function reaches the test's object through current(). InstanceChain and DeviceChain place a
 * loader link in front of the game's own pNext chain that hands the layer fakeGetInstanceProcAddr
 * and fakeGetDeviceProcAddr, which resolve names through two static tables. Queued result lists
 * are used front first, one entry per call, and an empty queue means success.
 */
#include "tests/support/fake_next_layer.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <tuple>

#include "layer/device_entry.h"
#include "layer/instance.h"
#include "layer/queue.h"

namespace kestrelune::layer::test {

namespace {

// The fake that current() returns. Each FakeNextLayer sets it to itself and restores the one it
// replaced, so fakes nest like a stack and only the innermost one sees calls.
FakeNextLayer* g_current = nullptr;

// Every entry point goes through this, so a call made while no fake is installed throws
// std::logic_error instead of writing through a null pointer.
FakeNextLayer& fake() {
    return FakeNextLayer::current();
}

// Instance level.

VkResult VKAPI_CALL fakeCreateInstance(const VkInstanceCreateInfo* info,
                                       const VkAllocationCallbacks*, VkInstance* instance) {
    // The request keeps the caller's create-info pointer and collects the enabled extension names
    // in the order the layer passed them, so a test can check which extensions the layer added or
    // removed.
    InstanceRequest request;
    request.info = info;
    for (std::uint32_t i = 0; i < info->enabledExtensionCount; ++i)
        request.extensions.emplace_back(info->ppEnabledExtensionNames[i]);
    // Stored and logged before instanceResult runs, so a creation the test makes fail still shows
    // up in instanceRequests and in the call log.
    fake().instanceRequests.push_back(request);
    fake().record("vkCreateInstance");
    // instanceResult is an optional hook that can fail creation after looking at the request; with
    // no hook set, creation always succeeds.
    VkResult result = fake().instanceResult ? fake().instanceResult(request) : VK_SUCCESS;
    if (result != VK_SUCCESS) return result;
    *instance = reinterpret_cast<VkInstance>(fake().newObject(nullptr));
    return VK_SUCCESS;
}

// Only logged; nothing the instance made is released.
void VKAPI_CALL fakeDestroyInstance(VkInstance, const VkAllocationCallbacks*) {
    fake().record("vkDestroyInstance");
}

// Follows the two-call enumeration pattern: a null array asks for the count, a second call fills
// up to *count entries.
VkResult VKAPI_CALL fakeEnumeratePhysicalDevices(VkInstance instance, std::uint32_t* count,
                                                 VkPhysicalDevice* devices) {
    // The list for an instance is made on first use and cached, so repeated enumerations return
    // the same handles.
    auto list = fake().physicalDevicesOf(instance);
    // With no output array, only the full count is written.
    if (!devices) {
        *count = static_cast<std::uint32_t>(list.size());
        return VK_SUCCESS;
    }
    // With 3 devices and *count 2, two are copied, *count stays 2 and VK_INCOMPLETE is returned;
    // with *count 5, all three are copied, *count becomes 3 and the result is VK_SUCCESS.
    std::uint32_t n = std::min<std::uint32_t>(*count, static_cast<std::uint32_t>(list.size()));
    for (std::uint32_t i = 0; i < n; ++i)
        devices[i] = list[i];
    *count = n;
    return n < list.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

// Shared by both property queries so the plain and the 2 variant describe the same device; only
// apiVersion follows a test setting (deviceApiVersion), every other field is fixed.
void fillProperties(VkPhysicalDeviceProperties& p) {
    p = {};
    p.apiVersion = fake().deviceApiVersion;
    p.driverVersion = 42;
    p.vendorID = 0x10005;
    p.deviceID = 7;
    p.deviceType = VK_PHYSICAL_DEVICE_TYPE_CPU;
    // snprintf truncates to the buffer and always null-terminates, so the name fits deviceName
    // whatever its size.
    std::snprintf(p.deviceName, sizeof p.deviceName, "%s", "Fake GPU");
    p.limits.maxImageDimension2D = 4096;
}

void VKAPI_CALL fakeGetPhysicalDeviceProperties(VkPhysicalDevice,
                                                VkPhysicalDeviceProperties* properties) {
    fake().record("vkGetPhysicalDeviceProperties");
    fillProperties(*properties);
}

// The table also maps the KHR alias here, so both names log the non-KHR name.
void VKAPI_CALL fakeGetPhysicalDeviceProperties2(VkPhysicalDevice,
                                                 VkPhysicalDeviceProperties2* properties) {
    fake().record("vkGetPhysicalDeviceProperties2");
    fillProperties(properties->properties);
    // Walks the output chain and fills only the ID and driver structures; any other structure is
    // left exactly as the caller gave it.
    for (auto* node = static_cast<VkBaseOutStructure*>(properties->pNext); node;
         node = node->pNext) {
        if (node->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES) {
            auto* id = reinterpret_cast<VkPhysicalDeviceIDProperties*>(node);
            // The UUID bytes run 1, 2, … up to VK_UUID_SIZE, a pattern a test can recognise as
            // coming from this fake.
            for (std::uint32_t i = 0; i < VK_UUID_SIZE; ++i)
                id->deviceUUID[i] = static_cast<std::uint8_t>(i + 1);
        }
        if (node->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES) {
            auto* driver = reinterpret_cast<VkPhysicalDeviceDriverProperties*>(node);
            std::snprintf(driver->driverName, sizeof driver->driverName, "%s", "fake driver");
        }
    }
}

// Only three feature structures in the chain are filled; the core features block of
// VkPhysicalDeviceFeatures2 itself is not written.
void VKAPI_CALL fakeGetPhysicalDeviceFeatures2(VkPhysicalDevice,
                                               VkPhysicalDeviceFeatures2* features) {
    fake().record("vkGetPhysicalDeviceFeatures2");
    for (auto* node = static_cast<VkBaseOutStructure*>(features->pNext); node; node = node->pNext) {
        switch (static_cast<std::int64_t>(node->sType)) {
            case std::int64_t{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES}:
                reinterpret_cast<VkPhysicalDeviceTimelineSemaphoreFeatures*>(node)
                    ->timelineSemaphore = fake().timelineFeature;
                break;
            case std::int64_t{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_TIMING_FEATURES_EXT}: {
                auto* timing = reinterpret_cast<VkPhysicalDevicePresentTimingFeaturesEXT*>(node);
                timing->presentTiming = fake().presentTimingFeature;
                // Absolute-time presentation is always reported as supported and relative-time
                // never, regardless of presentTimingFeature.
                timing->presentAtAbsoluteTime = VK_TRUE;
                timing->presentAtRelativeTime = VK_FALSE;
                break;
            }
            case std::int64_t{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_2_FEATURES_KHR}:
                reinterpret_cast<VkPhysicalDevicePresentId2FeaturesKHR*>(node)->presentId2 =
                    fake().presentId2Feature;
                break;
            default:
                break;
        }
    }
}

// The layer-name argument is ignored; the list is deviceExtensions, which starts as
// everyExtension() and which a test can shrink.
VkResult VKAPI_CALL fakeEnumerateDeviceExtensionProperties(VkPhysicalDevice, const char*,
                                                           std::uint32_t* count,
                                                           VkExtensionProperties* properties) {
    const auto& names = fake().deviceExtensions;
    if (!properties) {
        *count = static_cast<std::uint32_t>(names.size());
        return VK_SUCCESS;
    }
    // Same truncation rule as physical-device enumeration: fewer slots than names yields
    // VK_INCOMPLETE.
    std::uint32_t n = std::min<std::uint32_t>(*count, static_cast<std::uint32_t>(names.size()));
    for (std::uint32_t i = 0; i < n; ++i) {
        properties[i] = {};
        std::snprintf(properties[i].extensionName, sizeof properties[i].extensionName, "%s",
                      names[i].c_str());
    }
    *count = n;
    return n < names.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

// Captures the full pNext chain the layer built, both as sType values in order and as node
// pointers, and folds the feature bits it recognises into per-feature flags of the request.
VkResult VKAPI_CALL fakeCreateDevice(VkPhysicalDevice, const VkDeviceCreateInfo* info,
                                     const VkAllocationCallbacks*, VkDevice* device) {
    DeviceRequest request;
    request.info = info;
    for (std::uint32_t i = 0; i < info->enabledExtensionCount; ++i)
        request.extensions.emplace_back(info->ppEnabledExtensionNames[i]);
    for (auto* node = static_cast<const VkBaseInStructure*>(info->pNext); node;
         node = node->pNext) {
        request.chain.push_back(node->sType);
        request.nodes.push_back(node);
        switch (static_cast<std::int64_t>(node->sType)) {
            // Timeline semaphores can be asked for either here or through the dedicated timeline
            // structure below; both fold into the same timelineRequested flag.
            case std::int64_t{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES}: {
                auto* v12 = reinterpret_cast<const VkPhysicalDeviceVulkan12Features*>(node);
                request.timelineRequested |= v12->timelineSemaphore;
                request.bufferDeviceAddressRequested |= v12->bufferDeviceAddress;
                break;
            }
            case std::int64_t{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2}:
                request.samplerAnisotropyRequested |=
                    reinterpret_cast<const VkPhysicalDeviceFeatures2*>(node)
                        ->features.samplerAnisotropy;
                break;
            case std::int64_t{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES}:
                request.timelineRequested |=
                    reinterpret_cast<const VkPhysicalDeviceTimelineSemaphoreFeatures*>(node)
                        ->timelineSemaphore;
                break;
            case std::int64_t{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_TIMING_FEATURES_EXT}:
                request.presentTimingRequested |=
                    reinterpret_cast<const VkPhysicalDevicePresentTimingFeaturesEXT*>(node)
                        ->presentTiming;
                break;
            case std::int64_t{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_2_FEATURES_KHR}:
                request.presentId2Requested |=
                    reinterpret_cast<const VkPhysicalDevicePresentId2FeaturesKHR*>(node)
                        ->presentId2;
                break;
            case std::int64_t{VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO}: {
                auto* link = reinterpret_cast<const LayerDeviceCreateInfo*>(node);
                // Only the layer-link kind of loader create info is examined; a loader-data
                // callback node with the same sType passes through untouched.
                if (link->function == kLayerLinkInfo) {
                    // linkSeen keeps the pLayerInfo the layer left in place when it called down,
                    // so a test can check whether the layer advanced past its own entry.
                    request.linkSeen = link->u.pLayerInfo;
                    // A layer below passes the call on by advancing the link.
                    const_cast<LayerDeviceCreateInfo*>(link)->u.pLayerInfo =
                        reinterpret_cast<LayerDeviceLink*>(0x1);
                }
                break;
            }
            default:
                break;
        }
    }
    // Stored and logged before deviceResult runs, so a failed creation is still visible in
    // deviceRequests.
    fake().deviceRequests.push_back(request);
    fake().record("vkCreateDevice");
    VkResult result = fake().deviceResult ? fake().deviceResult(request) : VK_SUCCESS;
    if (result != VK_SUCCESS) return result;
    *device = reinterpret_cast<VkDevice>(fake().newObject(nullptr));
    return VK_SUCCESS;
}

// These two write nothing, leaving the caller's output as it was.
void VKAPI_CALL fakeGetPhysicalDeviceMemoryProperties(VkPhysicalDevice,
                                                      VkPhysicalDeviceMemoryProperties*) {}
void VKAPI_CALL fakeGetPhysicalDeviceFormatProperties(VkPhysicalDevice, VkFormat,
                                                      VkFormatProperties*) {}

// Returns whatever surfaceCapabilities holds, the constructor's defaults unless a test changed
// them.
VkResult VKAPI_CALL fakeGetSurfaceCapabilities(VkPhysicalDevice, VkSurfaceKHR,
                                               VkSurfaceCapabilitiesKHR* capabilities) {
    fake().record("vkGetPhysicalDeviceSurfaceCapabilitiesKHR");
    *capabilities = fake().surfaceCapabilities;
    return VK_SUCCESS;
}

VkResult VKAPI_CALL fakeGetSurfaceCapabilities2(VkPhysicalDevice,
                                                const VkPhysicalDeviceSurfaceInfo2KHR*,
                                                VkSurfaceCapabilities2KHR* capabilities) {
    FakeNextLayer& f = fake();
    f.record("vkGetPhysicalDeviceSurfaceCapabilities2KHR");
    capabilities->surfaceCapabilities = f.surfaceCapabilities;
    for (auto* node = static_cast<VkBaseOutStructure*>(capabilities->pNext); node;
         node = node->pNext) {
        // The timing-capabilities node is filled only when the test turned on
        // surfacePresentTiming; otherwise it keeps the caller's values.
        if (node->sType == VK_STRUCTURE_TYPE_PRESENT_TIMING_SURFACE_CAPABILITIES_EXT &&
            f.surfacePresentTiming) {
            auto* timing = reinterpret_cast<VkPresentTimingSurfaceCapabilitiesEXT*>(node);
            // The whole-struct copy would overwrite sType and pNext with the stored copy's; pNext
            // is saved and both are put back so the caller's chain stays intact and the loop can
            // go on walking past this node.
            void* next = timing->pNext;
            *timing = f.presentTimingCapabilities;
            timing->sType = VK_STRUCTURE_TYPE_PRESENT_TIMING_SURFACE_CAPABILITIES_EXT;
            timing->pNext = next;
        }
    }
    return VK_SUCCESS;
}

// Two-call pattern over presentModes: with 3 modes and *count 1, one mode is copied and
// VK_INCOMPLETE is returned.
VkResult VKAPI_CALL fakeGetSurfacePresentModes(VkPhysicalDevice, VkSurfaceKHR, std::uint32_t* count,
                                               VkPresentModeKHR* modes) {
    FakeNextLayer& f = fake();
    f.record("vkGetPhysicalDeviceSurfacePresentModesKHR");
    const auto total = static_cast<std::uint32_t>(f.presentModes.size());
    if (!modes) {
        *count = total;
        return VK_SUCCESS;
    }
    const std::uint32_t n = std::min(*count, total);
    for (std::uint32_t i = 0; i < n; ++i)
        modes[i] = f.presentModes[i];
    *count = n;
    return n < total ? VK_INCOMPLETE : VK_SUCCESS;
}

VkResult VKAPI_CALL fakeCreateSurface(VkInstance, const void*, const VkAllocationCallbacks*,
                                      VkSurfaceKHR* surface) {
    fake().record("vkCreateSurface");
    // Surface handles come from a counter that lives for the whole process, so they stay unique
    // across fakes and tests: the first is 0x5000, the next 0x5010.
    static std::atomic<std::uint64_t> next{0x5000};
    *surface = reinterpret_cast<VkSurfaceKHR>(next.fetch_add(0x10));
    // The handle is already written before a queued result is taken, so a call that returns a
    // failure still leaves a handle in *surface.
    auto& results = fake().surfaceResults;
    if (results.empty()) return VK_SUCCESS;
    const VkResult result = results.front();
    results.pop_front();
    return result;
}

void VKAPI_CALL fakeDestroySurface(VkInstance, VkSurfaceKHR, const VkAllocationCallbacks*) {
    fake().record("vkDestroySurfaceKHR");
}

// A command with no real counterpart, answered by name from the instance table and only logged.
void VKAPI_CALL fakeInstanceCommand() {
    fake().record("vkFakeInstanceCommand");
}

// Device level.

void VKAPI_CALL fakeDestroyDevice(VkDevice, const VkAllocationCallbacks*) {
    fake().record("vkDestroyDevice");
}

// Queue index 99 yields VK_NULL_HANDLE, giving tests a way to make a queue lookup come back empty;
// any other index goes to queueOf, which returns the same handle for the same device, family and
// index.
void VKAPI_CALL fakeGetDeviceQueue(VkDevice device, std::uint32_t family, std::uint32_t index,
                                   VkQueue* queue) {
    fake().record("vkGetDeviceQueue");
    *queue = index == 99 ? VK_NULL_HANDLE : fake().queueOf(device, family, index);
}

// Same cache as vkGetDeviceQueue, so both ways of asking for a queue return one handle.
void VKAPI_CALL fakeGetDeviceQueue2(VkDevice device, const VkDeviceQueueInfo2* info,
                                    VkQueue* queue) {
    fake().record("vkGetDeviceQueue2");
    *queue = fake().queueOf(device, info->queueFamilyIndex, info->queueIndex);
}

// onSubmit runs before the call is logged, so the hook sees the log without this submit. The three
// submit entry points differ only in the name they log.
VkResult VKAPI_CALL fakeQueueSubmit(VkQueue queue, std::uint32_t, const VkSubmitInfo*, VkFence) {
    if (fake().onSubmit) fake().onSubmit(queue);
    fake().record("vkQueueSubmit");
    return VK_SUCCESS;
}

VkResult VKAPI_CALL fakeQueueSubmit2(VkQueue queue, std::uint32_t, const VkSubmitInfo2*, VkFence) {
    if (fake().onSubmit) fake().onSubmit(queue);
    fake().record("vkQueueSubmit2");
    return VK_SUCCESS;
}

VkResult VKAPI_CALL fakeQueueSubmit2KHR(VkQueue queue, std::uint32_t, const VkSubmitInfo2*,
                                        VkFence) {
    if (fake().onSubmit) fake().onSubmit(queue);
    fake().record("vkQueueSubmit2KHR");
    return VK_SUCCESS;
}

// These two only log and succeed.
VkResult VKAPI_CALL fakeQueueWaitIdle(VkQueue) {
    fake().record("vkQueueWaitIdle");
    return VK_SUCCESS;
}

VkResult VKAPI_CALL fakeQueueBindSparse(VkQueue, std::uint32_t, const VkBindSparseInfo*, VkFence) {
    fake().record("vkQueueBindSparse");
    return VK_SUCCESS;
}

// Logged first, then every node type in the present chain is captured along with the swapchains,
// image indices and wait semaphores, and the result comes from presentResults.
VkResult VKAPI_CALL fakeQueuePresent(VkQueue, const VkPresentInfoKHR* info) {
    fake().record("vkQueuePresentKHR");
    PresentRequest request;
    request.pNext = info ? info->pNext : nullptr;
    for (auto* node = static_cast<const VkBaseInStructure*>(request.pNext); node;
         node = node->pNext) {
        request.chain.push_back(node->sType);
        // Only the first VkPresentTimingsInfoEXT in the chain is copied: once one is copied,
        // request.timings carries that sType and later matches are skipped.
        if (node->sType == VK_STRUCTURE_TYPE_PRESENT_TIMINGS_INFO_EXT &&
            request.timings.sType != node->sType) {
            request.timings = *reinterpret_cast<const VkPresentTimingsInfoEXT*>(node);
            // Only the first swapchain's timing entry is kept in request.timing, and only when the
            // array is present.
            if (request.timings.swapchainCount > 0 && request.timings.pTimingInfos)
                request.timing = request.timings.pTimingInfos[0];
        }
    }
    // A null info is tolerated; the request then has an empty chain and no swapchains.
    if (info) {
        // Swapchains and image indices are both read for swapchainCount entries; wait semaphores
        // are read only when the count is non-zero.
        request.swapchains.assign(info->pSwapchains, info->pSwapchains + info->swapchainCount);
        request.imageIndices.assign(info->pImageIndices,
                                    info->pImageIndices + info->swapchainCount);
        if (info->waitSemaphoreCount)
            request.waits.assign(info->pWaitSemaphores,
                                 info->pWaitSemaphores + info->waitSemaphoreCount);
    }
    // The present is recorded before its result is chosen, so failing presents appear in presents
    // as well.
    fake().presents.push_back(request);
    auto& results = fake().presentResults;
    if (results.empty()) return VK_SUCCESS;
    VkResult result = results.front();
    results.pop_front();
    return result;
}

// The size is stored only on success, so a failing timingQueueSizeResult leaves the previous size
// in timingQueueSize.
VkResult VKAPI_CALL fakeSetPresentTimingQueueSize(VkDevice, VkSwapchainKHR, std::uint32_t size) {
    fake().record("vkSetSwapchainPresentTimingQueueSizeEXT");
    if (fake().timingQueueSizeResult == VK_SUCCESS) fake().timingQueueSize = size;
    return fake().timingQueueSizeResult;
}

// On a failing timingPropertiesResult it returns before writing anything; otherwise both fields
// get refreshDuration and the counter, when asked for, is 1.
VkResult VKAPI_CALL fakeGetSwapchainTimingProperties(VkDevice, VkSwapchainKHR,
                                                     VkSwapchainTimingPropertiesEXT* properties,
                                                     std::uint64_t* counter) {
    fake().record("vkGetSwapchainTimingPropertiesEXT");
    if (fake().timingPropertiesResult != VK_SUCCESS) return fake().timingPropertiesResult;
    properties->refreshDuration = fake().refreshDuration;
    properties->refreshInterval = fake().refreshDuration;
    if (counter) *counter = 1;
    return VK_SUCCESS;
}

// Hands out the oldest reports, as many as the caller made room for, each
// with as many stage entries as its record has room for.
VkResult VKAPI_CALL fakeGetPastPresentationTiming(VkDevice, const VkPastPresentationTimingInfoEXT*,
                                                  VkPastPresentationTimingPropertiesEXT* answer) {
    FakeNextLayer& f = fake();
    f.record("vkGetPastPresentationTimingEXT");
    // Counts every query, including ones that fail through a queued error.
    ++f.pastTimingQueries;
    // One queued result is used per call. A negative one returns before any report is handed out
    // or the count is written; a non-negative one is returned after the reports, in place of the
    // usual SUCCESS or INCOMPLETE choice.
    std::optional<VkResult> forced;
    if (!f.pastTimingResults.empty()) {
        forced = f.pastTimingResults.front();
        f.pastTimingResults.pop_front();
    }
    if (forced && *forced < 0) return *forced;
    // With 3 reports waiting and room for 2, two are handed out, the count becomes 2 and one
    // remains, giving VK_INCOMPLETE; a second call with room for 2 hands out the last one, sets
    // the count to 1 and returns VK_SUCCESS.
    std::uint32_t room = answer->presentationTimingCount;
    std::uint32_t n =
        std::min<std::uint32_t>(room, static_cast<std::uint32_t>(f.pastTimings.size()));
    for (std::uint32_t i = 0; i < n; ++i) {
        const FakePastTiming& report = f.pastTimings.front();
        VkPastPresentationTimingEXT& record = answer->pPresentationTimings[i];
        // Stage entries are clamped the same way: a record with room for 4 and a report with 2
        // stages gets 2 entries and presentStageCount 2.
        std::uint32_t stages = std::min<std::uint32_t>(
            record.presentStageCount, static_cast<std::uint32_t>(report.stages.size()));
        for (std::uint32_t k = 0; k < stages; ++k)
            record.pPresentStages[k] = report.stages[k];
        record.presentStageCount = stages;
        record.reportComplete = VK_TRUE;
        // Each report is popped as it is handed out, so no report is ever given twice.
        f.pastTimings.pop_front();
    }
    answer->presentationTimingCount = n;
    if (forced) return *forced;
    return f.pastTimings.empty() ? VK_SUCCESS : VK_INCOMPLETE;
}

VkResult VKAPI_CALL fakeCreateSwapchain(VkDevice, const VkSwapchainCreateInfoKHR* info,
                                        const VkAllocationCallbacks*, VkSwapchainKHR* swapchain) {
    FakeNextLayer& f = fake();
    f.record("vkCreateSwapchainKHR");
    VkSwapchainCreateInfoKHR copy = *info;
    // The stored copy drops pNext so it does not point into the caller's chain after the call
    // returns.
    copy.pNext = nullptr;
    // Recorded before the queued result is checked, so a failed creation appears in
    // swapchainRequests but not in swapchainsCreated.
    f.swapchainRequests.push_back(copy);
    if (!f.swapchainResults.empty()) {
        VkResult result = f.swapchainResults.front();
        f.swapchainResults.pop_front();
        if (result != VK_SUCCESS) return result;
    }
    // Swapchain handles step by 0x100 (0x7000, 0x7100, …), leaving room for the image handles
    // swapchainImage derives as swapchain + 1 + index.
    static std::atomic<std::uint64_t> next{0x7000};
    *swapchain = reinterpret_cast<VkSwapchainKHR>(next.fetch_add(0x100));
    f.swapchainsCreated.push_back(*swapchain);
    return VK_SUCCESS;
}

void VKAPI_CALL fakeDestroySwapchain(VkDevice, VkSwapchainKHR swapchain,
                                     const VkAllocationCallbacks*) {
    fake().record("vkDestroySwapchainKHR");
    fake().swapchainsDestroyed.push_back(swapchain);
}

// Image handles are computed from the swapchain, not stored, so asking twice gives the same
// images.
VkResult VKAPI_CALL fakeGetSwapchainImages(VkDevice, VkSwapchainKHR swapchain, std::uint32_t* count,
                                           VkImage* images) {
    FakeNextLayer& f = fake();
    f.record("vkGetSwapchainImagesKHR");
    if (!images) {
        *count = f.swapchainImageCount;
        return VK_SUCCESS;
    }
    // Two-call pattern over swapchainImageCount: with 3 images and *count 2, two handles are
    // written and VK_INCOMPLETE is returned.
    const std::uint32_t n = std::min(*count, f.swapchainImageCount);
    for (std::uint32_t i = 0; i < n; ++i)
        images[i] = FakeNextLayer::swapchainImage(swapchain, i);
    *count = n;
    return n < f.swapchainImageCount ? VK_INCOMPLETE : VK_SUCCESS;
}

// Both acquire entry points share this, so they draw from one acquireResults queue; the image
// index is always 0, even when a queued failure is returned.
VkResult nextAcquireResult(std::uint32_t* index) {
    auto& results = fake().acquireResults;
    *index = 0;
    if (results.empty()) return VK_SUCCESS;
    VkResult result = results.front();
    results.pop_front();
    return result;
}

VkResult VKAPI_CALL fakeAcquireNextImage(VkDevice, VkSwapchainKHR, std::uint64_t, VkSemaphore,
                                         VkFence, std::uint32_t* index) {
    fake().record("vkAcquireNextImageKHR");
    return nextAcquireResult(index);
}

VkResult VKAPI_CALL fakeAcquireNextImage2(VkDevice, const VkAcquireNextImageInfoKHR*,
                                          std::uint32_t* index) {
    fake().record("vkAcquireNextImage2KHR");
    return nextAcquireResult(index);
}

// A fixed non-success answer, so a caller that gets VK_SUBOPTIMAL_KHR got it from here rather than
// a default.
VkResult VKAPI_CALL fakeGetSwapchainStatus(VkDevice, VkSwapchainKHR) {
    fake().record("vkGetSwapchainStatusKHR");
    return VK_SUBOPTIMAL_KHR;
}

// Always VK_TIMEOUT, never success.
VkResult VKAPI_CALL fakeWaitForPresent(VkDevice, VkSwapchainKHR, std::uint64_t, std::uint64_t) {
    fake().record("vkWaitForPresentKHR");
    return VK_TIMEOUT;
}

VkResult VKAPI_CALL fakeReleaseSwapchainImages(VkDevice, const VkReleaseSwapchainImagesInfoEXT*) {
    fake().record("vkReleaseSwapchainImagesEXT");
    return VK_SUCCESS;
}

// Each swapchain is stored paired with its own metadata entry; a count of 0 only logs the call.
void VKAPI_CALL fakeSetHdrMetadata(VkDevice, std::uint32_t count, const VkSwapchainKHR* swapchains,
                                   const VkHdrMetadataEXT* metadata) {
    fake().record("vkSetHdrMetadataEXT");
    for (std::uint32_t i = 0; i < count; ++i)
        fake().hdrMetadata.emplace_back(swapchains[i], metadata[i]);
}

// Swapchain commands that only a driver with the extension has: each says
// it was reached and answers with something the layer would not make up.
VkResult VKAPI_CALL fakeWaitForPresent2(VkDevice, VkSwapchainKHR, const VkPresentWait2InfoKHR*) {
    fake().record("vkWaitForPresent2KHR");
    return VK_TIMEOUT;
}

// Only timeDomainCount is written; the domain arrays are left untouched. The counter, when asked
// for, is 5.
VkResult VKAPI_CALL fakeGetSwapchainTimeDomainProperties(VkDevice, VkSwapchainKHR,
                                                         VkSwapchainTimeDomainPropertiesEXT* p,
                                                         std::uint64_t* counter) {
    fake().record("vkGetSwapchainTimeDomainPropertiesEXT");
    p->timeDomainCount = 1;
    if (counter) *counter = 5;
    return VK_SUCCESS;
}

// A fixed duration, independent of the refreshDuration a test sets for the timing-properties
// query.
VkResult VKAPI_CALL fakeGetRefreshCycleDuration(VkDevice, VkSwapchainKHR,
                                                VkRefreshCycleDurationGOOGLE* properties) {
    fake().record("vkGetRefreshCycleDurationGOOGLE");
    properties->refreshDuration = 6944444;
    return VK_SUCCESS;
}

// Reports no timings and VK_INCOMPLETE, whatever room the caller gave.
VkResult VKAPI_CALL fakeGetPastPresentationTimingGoogle(VkDevice, VkSwapchainKHR,
                                                        std::uint32_t* count,
                                                        VkPastPresentationTimingGOOGLE*) {
    fake().record("vkGetPastPresentationTimingGOOGLE");
    *count = 0;
    return VK_INCOMPLETE;
}

// The counter value is always 42.
VkResult VKAPI_CALL fakeGetSwapchainCounter(VkDevice, VkSwapchainKHR, VkSurfaceCounterFlagBitsEXT,
                                            std::uint64_t* value) {
    fake().record("vkGetSwapchainCounterEXT");
    *value = 42;
    return VK_SUCCESS;
}

// The static counter is per template instantiation, so each handle type counts on its own from
// 0x900000 in steps of 0x10, and handles of different types can be equal.
template <class Handle>
Handle nextHandle() {
    static std::atomic<std::uint64_t> next{0x900000};
    return reinterpret_cast<Handle>(next.fetch_add(0x10));
}

// The usage of every call is stored, including calls that then fail through a queued result.
VkResult VKAPI_CALL fakeCreateImage(VkDevice, const VkImageCreateInfo* info,
                                    const VkAllocationCallbacks*, VkImage* image) {
    FakeNextLayer& f = fake();
    f.record("vkCreateImage");
    if (info) f.imageUsages.push_back(info->usage);
    if (!f.imageResults.empty()) {
        const VkResult result = f.imageResults.front();
        f.imageResults.pop_front();
        if (result != VK_SUCCESS) return result;
    }
    // A null output pointer is tolerated; only the result is returned.
    if (image) *image = nextHandle<VkImage>();
    return VK_SUCCESS;
}

// The other commands the depth tracking watches: each says it was reached;
// the creating ones hand out a fresh handle.
template <class Handle, class Info>
VkResult fakeCreate(const char* name, const Info*, Handle* handle) {
    fake().record(name);
    if (handle) *handle = nextHandle<Handle>();
    return VK_SUCCESS;
}
VkResult VKAPI_CALL fakeCreateImageView(VkDevice, const VkImageViewCreateInfo* info,
                                        const VkAllocationCallbacks*, VkImageView* view) {
    return fakeCreate("vkCreateImageView", info, view);
}
VkResult VKAPI_CALL fakeCreateRenderPass(VkDevice, const VkRenderPassCreateInfo* info,
                                         const VkAllocationCallbacks*, VkRenderPass* pass) {
    return fakeCreate("vkCreateRenderPass", info, pass);
}
VkResult VKAPI_CALL fakeCreateRenderPass2(VkDevice, const VkRenderPassCreateInfo2* info,
                                          const VkAllocationCallbacks*, VkRenderPass* pass) {
    return fakeCreate("vkCreateRenderPass2", info, pass);
}
VkResult VKAPI_CALL fakeCreateFramebuffer(VkDevice, const VkFramebufferCreateInfo* info,
                                          const VkAllocationCallbacks*, VkFramebuffer* fb) {
    return fakeCreate("vkCreateFramebuffer", info, fb);
}
// Instantiated only for VkImage in the device table.
template <class Handle>
void VKAPI_CALL fakeDestroyImage(VkDevice, Handle, const VkAllocationCallbacks*) {
    fake().record("vkDestroyImage");
}
void VKAPI_CALL fakeDestroyImageView(VkDevice, VkImageView, const VkAllocationCallbacks*) {
    fake().record("vkDestroyImageView");
}
void VKAPI_CALL fakeDestroyRenderPass(VkDevice, VkRenderPass, const VkAllocationCallbacks*) {
    fake().record("vkDestroyRenderPass");
}
void VKAPI_CALL fakeDestroyFramebuffer(VkDevice, VkFramebuffer, const VkAllocationCallbacks*) {
    fake().record("vkDestroyFramebuffer");
}
void VKAPI_CALL fakeCmdBeginRenderPass(VkCommandBuffer, const VkRenderPassBeginInfo*,
                                       VkSubpassContents) {
    fake().record("vkCmdBeginRenderPass");
}
void VKAPI_CALL fakeCmdBeginRenderPass2(VkCommandBuffer, const VkRenderPassBeginInfo*,
                                        const VkSubpassBeginInfo*) {
    fake().record("vkCmdBeginRenderPass2");
}
void VKAPI_CALL fakeCmdBeginRendering(VkCommandBuffer, const VkRenderingInfo*) {
    fake().record("vkCmdBeginRendering");
}
void VKAPI_CALL fakeCmdPipelineBarrier(VkCommandBuffer, VkPipelineStageFlags, VkPipelineStageFlags,
                                       VkDependencyFlags, std::uint32_t, const VkMemoryBarrier*,
                                       std::uint32_t, const VkBufferMemoryBarrier*, std::uint32_t,
                                       const VkImageMemoryBarrier*) {
    fake().record("vkCmdPipelineBarrier");
}
void VKAPI_CALL fakeCmdPipelineBarrier2(VkCommandBuffer, const VkDependencyInfo*) {
    fake().record("vkCmdPipelineBarrier2");
}

// Answers for the GameDevice's functions that the tests only check for
// presence; each name gets a distinct address.
template <int N>
void VKAPI_CALL fakeAny() {
    fake().record("unexpected call");
}

// Every table entry is stored as PFN_vkVoidFunction; a caller has to cast back to the matching
// signature before calling.
template <class Fn>
PFN_vkVoidFunction asVoid(Fn function) {
    return reinterpret_cast<PFN_vkVoidFunction>(function);
}

// Built once on first use. KHR aliases share the same fake, and the three surface-creation
// commands map to one function, which takes its create info as const void*. Unknown names give
// nullptr.
PFN_vkVoidFunction instanceFunction(const std::string& name) {
    static const std::map<std::string, PFN_vkVoidFunction> table{
        {"vkCreateInstance", asVoid(&fakeCreateInstance)},
        {"vkDestroyInstance", asVoid(&fakeDestroyInstance)},
        {"vkEnumeratePhysicalDevices", asVoid(&fakeEnumeratePhysicalDevices)},
        {"vkGetPhysicalDeviceProperties", asVoid(&fakeGetPhysicalDeviceProperties)},
        {"vkGetPhysicalDeviceProperties2", asVoid(&fakeGetPhysicalDeviceProperties2)},
        {"vkGetPhysicalDeviceProperties2KHR", asVoid(&fakeGetPhysicalDeviceProperties2)},
        {"vkGetPhysicalDeviceFeatures2", asVoid(&fakeGetPhysicalDeviceFeatures2)},
        {"vkGetPhysicalDeviceFeatures2KHR", asVoid(&fakeGetPhysicalDeviceFeatures2)},
        {"vkEnumerateDeviceExtensionProperties", asVoid(&fakeEnumerateDeviceExtensionProperties)},
        {"vkCreateDevice", asVoid(&fakeCreateDevice)},
        {"vkGetPhysicalDeviceMemoryProperties", asVoid(&fakeGetPhysicalDeviceMemoryProperties)},
        {"vkGetPhysicalDeviceFormatProperties", asVoid(&fakeGetPhysicalDeviceFormatProperties)},
        {"vkGetPhysicalDeviceSurfaceCapabilitiesKHR", asVoid(&fakeGetSurfaceCapabilities)},
        {"vkGetPhysicalDeviceSurfaceCapabilities2KHR", asVoid(&fakeGetSurfaceCapabilities2)},
        {"vkGetPhysicalDeviceSurfacePresentModesKHR", asVoid(&fakeGetSurfacePresentModes)},
        {"vkCreateXcbSurfaceKHR", asVoid(&fakeCreateSurface)},
        {"vkCreateXlibSurfaceKHR", asVoid(&fakeCreateSurface)},
        {"vkCreateWaylandSurfaceKHR", asVoid(&fakeCreateSurface)},
        {"vkDestroySurfaceKHR", asVoid(&fakeDestroySurface)},
        {"vkFakeInstanceCommand", asVoid(&fakeInstanceCommand)},
        {"vkcreateinstance", asVoid(&fakeInstanceCommand)},
    };
    auto it = table.find(name);
    return it == table.end() ? nullptr : it->second;
}

// Also lists vkCreateDevice, so it can be resolved through device lookups as well as through
// instance ones.
PFN_vkVoidFunction deviceFunction(const std::string& name) {
    static const std::map<std::string, PFN_vkVoidFunction> table{
        {"vkDestroyDevice", asVoid(&fakeDestroyDevice)},
        {"vkGetDeviceQueue", asVoid(&fakeGetDeviceQueue)},
        {"vkGetDeviceQueue2", asVoid(&fakeGetDeviceQueue2)},
        {"vkQueueSubmit", asVoid(&fakeQueueSubmit)},
        {"vkQueueSubmit2", asVoid(&fakeQueueSubmit2)},
        {"vkQueueSubmit2KHR", asVoid(&fakeQueueSubmit2KHR)},
        {"vkQueueWaitIdle", asVoid(&fakeQueueWaitIdle)},
        {"vkQueueBindSparse", asVoid(&fakeQueueBindSparse)},
        {"vkQueuePresentKHR", asVoid(&fakeQueuePresent)},
        {"vkCreateImage", asVoid(&fakeCreateImage)},
        {"vkDestroyImage", asVoid(&fakeDestroyImage<VkImage>)},
        {"vkCreateImageView", asVoid(&fakeCreateImageView)},
        {"vkDestroyImageView", asVoid(&fakeDestroyImageView)},
        {"vkCreateRenderPass", asVoid(&fakeCreateRenderPass)},
        {"vkCreateRenderPass2", asVoid(&fakeCreateRenderPass2)},
        {"vkCreateRenderPass2KHR", asVoid(&fakeCreateRenderPass2)},
        {"vkDestroyRenderPass", asVoid(&fakeDestroyRenderPass)},
        {"vkCreateFramebuffer", asVoid(&fakeCreateFramebuffer)},
        {"vkDestroyFramebuffer", asVoid(&fakeDestroyFramebuffer)},
        {"vkCmdBeginRenderPass", asVoid(&fakeCmdBeginRenderPass)},
        {"vkCmdBeginRenderPass2", asVoid(&fakeCmdBeginRenderPass2)},
        {"vkCmdBeginRenderPass2KHR", asVoid(&fakeCmdBeginRenderPass2)},
        {"vkCmdBeginRendering", asVoid(&fakeCmdBeginRendering)},
        {"vkCmdBeginRenderingKHR", asVoid(&fakeCmdBeginRendering)},
        {"vkCmdPipelineBarrier", asVoid(&fakeCmdPipelineBarrier)},
        {"vkCmdPipelineBarrier2", asVoid(&fakeCmdPipelineBarrier2)},
        {"vkCmdPipelineBarrier2KHR", asVoid(&fakeCmdPipelineBarrier2)},
        {"vkCreateSwapchainKHR", asVoid(&fakeCreateSwapchain)},
        {"vkDestroySwapchainKHR", asVoid(&fakeDestroySwapchain)},
        {"vkGetSwapchainImagesKHR", asVoid(&fakeGetSwapchainImages)},
        {"vkAcquireNextImageKHR", asVoid(&fakeAcquireNextImage)},
        {"vkAcquireNextImage2KHR", asVoid(&fakeAcquireNextImage2)},
        {"vkGetSwapchainStatusKHR", asVoid(&fakeGetSwapchainStatus)},
        {"vkWaitForPresentKHR", asVoid(&fakeWaitForPresent)},
        {"vkReleaseSwapchainImagesEXT", asVoid(&fakeReleaseSwapchainImages)},
        {"vkSetHdrMetadataEXT", asVoid(&fakeSetHdrMetadata)},
        {"vkCreateDevice", asVoid(&fakeCreateDevice)},
        {"vkWaitSemaphores", asVoid(&fakeAny<1>)},
        {"vkWaitSemaphoresKHR", asVoid(&fakeAny<2>)},
        {"vkGetSemaphoreCounterValue", asVoid(&fakeAny<3>)},
        {"vkGetSemaphoreCounterValueKHR", asVoid(&fakeAny<4>)},
        {"vkCreateCommandPool", asVoid(&fakeAny<5>)},
        {"vkSetSwapchainPresentTimingQueueSizeEXT", asVoid(&fakeSetPresentTimingQueueSize)},
        {"vkGetSwapchainTimingPropertiesEXT", asVoid(&fakeGetSwapchainTimingProperties)},
        {"vkGetPastPresentationTimingEXT", asVoid(&fakeGetPastPresentationTiming)},
        {"vkWaitForPresent2KHR", asVoid(&fakeWaitForPresent2)},
        {"vkGetSwapchainTimeDomainPropertiesEXT", asVoid(&fakeGetSwapchainTimeDomainProperties)},
        {"vkGetRefreshCycleDurationGOOGLE", asVoid(&fakeGetRefreshCycleDuration)},
        {"vkGetPastPresentationTimingGOOGLE", asVoid(&fakeGetPastPresentationTimingGoogle)},
        {"vkGetSwapchainCounterEXT", asVoid(&fakeGetSwapchainCounter)},
    };
    auto it = table.find(name);
    return it == table.end() ? nullptr : it->second;
}

// Logs every lookup as "gipa:" plus the name. Names in missing give nullptr before anything else;
// lateAnswers apply only to lookups with a non-null instance after createInstanceThroughLayer has
// succeeded; then the instance table is tried, then the device table, so device commands resolve
// here too.
PFN_vkVoidFunction VKAPI_CALL fakeGetInstanceProcAddr(VkInstance instance, const char* name) {
    FakeNextLayer& f = fake();
    f.record(std::string("gipa:") + name);
    if (f.missing.count(name)) return nullptr;
    if (instance && f.created) {
        auto late = f.lateAnswers.find(name);
        if (late != f.lateAnswers.end()) return late->second;
    }
    if (auto function = instanceFunction(name)) return function;
    return deviceFunction(name);
}

// Counts lookups instead of logging names; honours missing but not lateAnswers, and looks only in
// the device table.
PFN_vkVoidFunction VKAPI_CALL fakeGetDeviceProcAddr(VkDevice, const char* name) {
    FakeNextLayer& f = fake();
    ++f.deviceLookups;
    if (f.missing.count(name)) return nullptr;
    return deviceFunction(name);
}

}  // namespace

// Handed to the layer through DeviceChain's callback node; it does nothing and succeeds.
VkResult VKAPI_CALL fakeSetDeviceLoaderData(VkDevice, void*) {
    return VK_SUCCESS;
}

// previous_ captures the installed fake in the initializer list before the body replaces it. The
// surface capabilities get workable defaults that tests can overwrite.
FakeNextLayer::FakeNextLayer() : deviceExtensions(everyExtension()), previous_(g_current) {
    g_current = this;
    surfaceCapabilities.minImageCount = 2;
    surfaceCapabilities.maxImageCount = 8;
    surfaceCapabilities.currentExtent = {640, 360};
    surfaceCapabilities.minImageExtent = {1, 1};
    surfaceCapabilities.maxImageExtent = {4096, 4096};
    surfaceCapabilities.maxImageArrayLayers = 1;
}

// Restoring previous_ assumes fakes are destroyed in reverse order of construction; otherwise
// g_current would be left pointing at a destroyed fake.
FakeNextLayer::~FakeNextLayer() {
    g_current = previous_;
}

// Throws when no fake is installed, so every entry point fails the same way in that case.
FakeNextLayer& FakeNextLayer::current() {
    if (!g_current) throw std::logic_error("no fake next layer installed");
    return *g_current;
}

// For swapchain 0x7000, image 2 is 0x7003.
VkImage FakeNextLayer::swapchainImage(VkSwapchainKHR swapchain, std::uint32_t index) {
    return reinterpret_cast<VkImage>(reinterpret_cast<std::uintptr_t>(swapchain) + 1 + index);
}

std::vector<std::string> FakeNextLayer::everyExtension() {
    return {"VK_KHR_swapchain",
            "VK_KHR_external_memory_fd",
            "VK_KHR_external_semaphore_fd",
            "VK_KHR_external_memory",
            "VK_KHR_external_semaphore",
            "VK_KHR_get_memory_requirements2",
            "VK_KHR_dedicated_allocation",
            "VK_KHR_timeline_semaphore",
            "VK_EXT_external_memory_host",
            "VK_EXT_present_timing",
            "VK_KHR_present_id2",
            "VK_KHR_calibrated_timestamps",
            "VK_EXT_calibrated_timestamps"};
}

// Returns a copy taken under the lock, so a test can read it while other threads keep recording.
std::vector<std::string> FakeNextLayer::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeNextLayer::clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

void FakeNextLayer::record(const std::string& call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
}

// With a null dispatch a new integer key is made, so the object becomes the first user of its own
// key; with a given key the object shares it. The second field is the object's position in
// creation order: 0, 1, 2, and so on.
FakeObject* FakeNextLayer::newObject(void* dispatch) {
    std::lock_guard lock(mutex_);
    if (!dispatch) {
        dispatchKeys_.push_back(static_cast<int>(dispatchKeys_.size()));
        dispatch = &dispatchKeys_.back();
    }
    objects_.push_back(FakeObject{dispatch, static_cast<int>(objects_.size())});
    return &objects_.back();
}

// The lock is released before newObject, which takes mutex_ itself; the finished list is stored
// under a new lock. physicalDevicesPerInstance sets how many handles one instance gets.
std::vector<VkPhysicalDevice> FakeNextLayer::physicalDevicesOf(VkInstance instance) {
    {
        std::lock_guard lock(mutex_);
        auto it = physicalDevices_.find(instance);
        if (it != physicalDevices_.end()) return it->second;
    }
    std::vector<VkPhysicalDevice> list;
    for (int i = 0; i < physicalDevicesPerInstance; ++i)
        list.push_back(reinterpret_cast<VkPhysicalDevice>(newObject(nullptr)));
    std::lock_guard lock(mutex_);
    physicalDevices_[instance] = list;
    return list;
}

// Cached per device, family and index; a new queue gets the device's dispatch key, as a queue from
// a real device would.
VkQueue FakeNextLayer::queueOf(VkDevice device, std::uint32_t family, std::uint32_t index) {
    {
        std::lock_guard lock(mutex_);
        auto it = queues_.find({device, family, index});
        if (it != queues_.end()) return it->second;
    }
    auto* queue = reinterpret_cast<VkQueue>(newObject(dispatchKey(device)));
    std::lock_guard lock(mutex_);
    queues_[{device, family, index}] = queue;
    return queue;
}

// Not cached: every call makes a new command buffer sharing the device's dispatch key.
VkCommandBuffer FakeNextLayer::commandBufferOf(VkDevice device) {
    return reinterpret_cast<VkCommandBuffer>(newObject(dispatchKey(device)));
}

PFN_vkGetInstanceProcAddr FakeNextLayer::getInstanceProcAddr() const {
    return &fakeGetInstanceProcAddr;
}

PFN_vkGetDeviceProcAddr FakeNextLayer::getDeviceProcAddr() const {
    return &fakeGetDeviceProcAddr;
}

// Builds the game's create info with a loader link node in front of its own pNext, pointing at
// next_, whose next getInstanceProcAddr is the fake's. info_ and link point into this object, so
// it has to outlive the create call.
InstanceChain::InstanceChain(const VkInstanceCreateInfo& gameInfo, FakeNextLayer& fake) {
    next_.pfnNextGetInstanceProcAddr = fake.getInstanceProcAddr();
    link = {};
    link.sType = VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO;
    link.pNext = gameInfo.pNext;
    link.function = kLayerLinkInfo;
    link.u.pLayerInfo = &next_;
    info_ = gameInfo;
    info_.pNext = &link;
}

// The link's pLayerInfo is next, which offers the fake's two lookup functions and whose pNext is
// below, where a layer that advances the link ends up. With the callback, the chain reads
// callback, then link, then the game's own pNext; without it, it starts at link.
DeviceChain::DeviceChain(const VkDeviceCreateInfo& gameInfo, FakeNextLayer& fake,
                         bool withCallback) {
    next.pfnNextGetInstanceProcAddr = fake.getInstanceProcAddr();
    next.pfnNextGetDeviceProcAddr = fake.getDeviceProcAddr();
    next.pNext = &below;
    link = {};
    link.sType = VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO;
    link.pNext = gameInfo.pNext;
    link.function = kLayerLinkInfo;
    link.u.pLayerInfo = &next;
    callback = {};
    callback.sType = VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO;
    callback.pNext = &link;
    callback.function = kLoaderDataCallback;
    callback.u.pfnSetDeviceLoaderData = &fakeSetDeviceLoaderData;
    info_ = gameInfo;
    info_.pNext = withCallback ? static_cast<const void*>(&callback) : &link;
}

// fake.created is set only on success, which is what lets lateAnswers take effect in
// fakeGetInstanceProcAddr. The result pointer is optional; on failure the returned handle is
// VK_NULL_HANDLE.
VkInstance createInstanceThroughLayer(FakeNextLayer& fake, const VkInstanceCreateInfo& gameInfo,
                                      VkResult* result) {
    InstanceChain chain(gameInfo, fake);
    VkInstance instance = VK_NULL_HANDLE;
    VkResult r = layer::vkCreateInstance(chain.info(), nullptr, &instance);
    if (r == VK_SUCCESS) fake.created = true;
    if (result) *result = r;
    return r == VK_SUCCESS ? instance : VK_NULL_HANDLE;
}

// Builds the smallest create info that carries an application info with the given apiVersion, then
// goes through the chain-building overload.
VkInstance createInstanceThroughLayer(FakeNextLayer& fake, std::uint32_t apiVersion,
                                      VkResult* result) {
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = apiVersion;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    return createInstanceThroughLayer(fake, info, result);
}

// Unlike instance creation, this sets no flag on the fake; the result pointer is optional and a
// failure returns VK_NULL_HANDLE.
VkDevice createDeviceThroughLayer(FakeNextLayer& fake, VkPhysicalDevice physicalDevice,
                                  const VkDeviceCreateInfo& gameInfo, VkResult* result) {
    DeviceChain chain(gameInfo, fake);
    VkDevice device = VK_NULL_HANDLE;
    VkResult r = layer::vkCreateDevice(physicalDevice, chain.info(), nullptr, &device);
    if (result) *result = r;
    return r == VK_SUCCESS ? device : VK_NULL_HANDLE;
}

// Creates an instance, a device on its first physical device with an empty create info, and
// fetches queue 0 of family 0 only if the device was created.
PlainGameDevice::PlainGameDevice(FakeNextLayer& fake) {
    instance = createInstanceThroughLayer(fake);
    VkDeviceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    device = createDeviceThroughLayer(fake, fake.physicalDevicesOf(instance).front(), info);
    if (device) layer::vkGetDeviceQueue(device, 0, 0, &queue);
}

// The device is destroyed before the instance that owns it.
PlainGameDevice::~PlainGameDevice() {
    layer::vkDestroyDevice(device, nullptr);
    layer::vkDestroyInstance(instance, nullptr);
}

}  // namespace kestrelune::layer::test
