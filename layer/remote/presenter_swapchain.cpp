// The Presenter's swapchain: made for the surface's current state, and made
// again in place whenever the window changes.
#include <stdexcept>

#include "common/vk_enumerate.h"
#include "engine/device.h"
#include "engine/vk_struct.h"
#include "engine/vulkan_error.h"
#include "layer/remote/presenter.h"
#include "layer/remote/presenter_rules.h"

namespace kestrelune::layer {

namespace {

using quorvane::motion::check;
using quorvane::motion::vkStruct;

// This size is passed to vkSetSwapchainPresentTimingQueueSizeEXT for every swapchain made with
// timing on. If that call fails, timing is turned off.
constexpr std::uint32_t kTimingQueueSize = 64;
// Each pending slot's fence is waited on for at most one second before the old swapchain is
// destroyed. The result of that wait is not checked.
constexpr std::uint64_t kFenceWaitNs = 1000000000ull;

// All fields start off. probeTiming sets presentTiming only together with a nonzero stage.
struct TimingChoice {
    bool presentTiming = false;
    bool relativeTargets = false;
    std::uint32_t stage = 0;
};

// What the surface offers of present timing; off unless the device was made
// with it and can read past timings.
TimingChoice probeTiming(quorvane::motion::Device& d, VkSurfaceKHR surface) {
    TimingChoice choice;
    if (!d.presentTiming || !d.vkGetPastPresentationTimingEXT ||
        !d.vkGetPhysicalDeviceSurfaceCapabilities2KHR)
        return choice;
    // The timing capabilities are chained behind VkSurfaceCapabilities2KHR, so one query fills
    // both structs.
    auto timing = vkStruct<VkPresentTimingSurfaceCapabilitiesEXT>(
        VK_STRUCTURE_TYPE_PRESENT_TIMING_SURFACE_CAPABILITIES_EXT);
    auto caps =
        vkStruct<VkSurfaceCapabilities2KHR>(VK_STRUCTURE_TYPE_SURFACE_CAPABILITIES_2_KHR, &timing);
    auto info = vkStruct<VkPhysicalDeviceSurfaceInfo2KHR>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SURFACE_INFO_2_KHR);
    info.surface = surface;
    if (d.vkGetPhysicalDeviceSurfaceCapabilities2KHR(d.physicalDevice, &info, &caps) !=
            VK_SUCCESS ||
        !timing.presentTimingSupported)
        return choice;
    // A surface that supports timing but reports none of the three stages timingStageFor knows
    // still leaves timing off.
    choice.stage = timingStageFor(timing.presentStageQueries);
    if (choice.stage) {
        choice.presentTiming = true;
        choice.relativeTargets = timing.presentAtRelativeTimeSupported;
    }
    return choice;
}

}  // namespace

void Presenter::createSwapchain() {
    quorvane::motion::Device& d = *device;
    VkSurfaceCapabilitiesKHR caps{};
    check(d.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(d.physicalDevice, surface, &caps),
          "surface caps");
    trace("caps read");
    // When the current width is 0xFFFFFFFF, the size kept in the extent member from the last
    // creation is used again.
    const VkExtent2D size = presenterExtent(caps.currentExtent, extent);
    // A minimised window returns before anything changes, so the existing swapchain, images and
    // extent stay as they were, and the caller gets no error.
    if (zeroExtent(size)) return;

    const auto formats = kestrelune::enumerateVulkan<VkSurfaceFormatKHR>(
        d.vkGetPhysicalDeviceSurfaceFormatsKHR, d.physicalDevice, surface);
    // The format and colour space come from the game's output and have no fallback. An unmatched
    // pair throws before anything is created.
    if (!formatOffered(formats, format, colorSpace))
        throw std::runtime_error(d.gpuName + " can't show this game's output format on the window");
    const auto modes = kestrelune::enumerateVulkan<VkPresentModeKHR>(
        d.vkGetPhysicalDeviceSurfacePresentModesKHR, d.physicalDevice, surface);
    const VkPresentModeKHR mode = presenterPresentMode(modes, presentMode);
    const TimingChoice timing = probeTiming(d, surface);

    auto info = vkStruct<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
    info.flags = timing.presentTiming ? VK_SWAPCHAIN_CREATE_PRESENT_TIMING_BIT_EXT : 0;
    info.surface = surface;
    info.minImageCount = presenterImageCount(caps.minImageCount, caps.maxImageCount);
    info.imageFormat = format;
    info.imageColorSpace = colorSpace;
    info.imageExtent = size;
    info.imageArrayLayers = 1;
    // The images only ever receive frames by transfer, either a copy or a blit, so no other usage
    // is requested.
    info.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = caps.currentTransform;
    info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    info.presentMode = mode;
    info.clipped = VK_TRUE;
    // The current swapchain is passed as oldSwapchain and is destroyed only after creation
    // succeeds. A throwing check therefore leaves the old swapchain, its images and its state
    // untouched.
    info.oldSwapchain = swapchain;
    trace("formats/modes read, calling vkCreateSwapchainKHR");
    VkSwapchainKHR created = VK_NULL_HANDLE;
    check(d.vkCreateSwapchainKHR(d.device, &info, nullptr, &created),
          "swapchain on the frame generation GPU");

    if (swapchain) {
        // Copies into the old images may still run; they must end first.
        for (Slot& slot : slots)
            if (slot.pending) d.vkWaitForFences(d.device, 1, &slot.fence, VK_TRUE, kFenceWaitNs);
        d.vkDestroySwapchainKHR(d.device, swapchain, nullptr);
    }
    images.clear();
    extent = size;
    // The counters restart, so counts from the old swapchain don't mix with the records the new
    // one reports.
    presentsIssued = 0;
    timingsReceived = 0;
    swapchain = created;
    // Decided with the swapchain it belongs to: a failed creation leaves the
    // old swapchain and its own timing state in use.
    presentTiming = timing.presentTiming;
    relativeTargets = timing.relativeTargets;
    timingStage = timing.stage;

    if (presentTiming) {
        if (!d.vkSetSwapchainPresentTimingQueueSizeEXT ||
            d.vkSetSwapchainPresentTimingQueueSizeEXT(d.device, swapchain, kTimingQueueSize) !=
                VK_SUCCESS) {
            // Without a timing queue no feedback can arrive, so timing is switched off for this
            // swapchain. The swapchain itself is kept, still created with the timing flag.
            presentTiming = false;
            relativeTargets = false;
        } else if (d.vkGetSwapchainTimingPropertiesEXT) {
            auto properties = vkStruct<VkSwapchainTimingPropertiesEXT>(
                VK_STRUCTURE_TYPE_SWAPCHAIN_TIMING_PROPERTIES_EXT);
            std::uint64_t counter = 0;
            // If this query fails or the function is missing, refreshSeconds keeps its earlier
            // value.
            if (d.vkGetSwapchainTimingPropertiesEXT(d.device, swapchain, &properties, &counter) ==
                VK_SUCCESS)
                refreshSeconds = static_cast<double>(properties.refreshDuration) * 1e-9;
        }
    }

    // The image list, cleared above, is refilled from the new swapchain. Its length is whatever
    // the driver made, which can exceed minImageCount.
    images = kestrelune::enumerateVulkan<VkImage>(d.vkGetSwapchainImagesKHR, d.device, swapchain);
}

}  // namespace kestrelune::layer
