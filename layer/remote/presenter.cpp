/*
 * Builds and tears down the Presenter's Vulkan objects on the engine device. The constructor
 * stores its parameters, then build makes the surface, the shown timeline, the command pool, the
 * slots and the swapchain in that order; any throw during build triggers destroy before it is
 * rethrown. destroy waits for the present queue under the device's queue mutex, then releases
 * every non-null handle and nulls it, which lets it run on a partly built object and run twice.
 * trace prints progress lines while the environment asks for it.
 */
#include "layer/remote/presenter.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "engine/device.h"
#include "engine/vk_struct.h"
#include "engine/vulkan_error.h"
#include "layer/hook/window_system.h"

namespace kestrelune::layer {

using quorvane::motion::check;
using quorvane::motion::vkStruct;

Presenter::Presenter(quorvane::motion::Device& engineDevice, const fg::NativeWindow& window,
                     VkFormat swapchainFormat, VkColorSpaceKHR swapchainColorSpace,
                     VkPresentModeKHR wantedPresentMode, VkExtent2D gameExtent)
    : device(&engineDevice),
      format(swapchainFormat),
      colorSpace(swapchainColorSpace),
      presentMode(wantedPresentMode),
      extent(gameExtent) {
    // destroy can clean up a half-built Presenter because device is already set and every handle
    // not yet made is still null.
    try {
        build(window);
    } catch (...) {
        destroy();
        throw;
    }
}

Presenter::~Presenter() {
    destroy();
}

void Presenter::build(const fg::NativeWindow& window) {
    quorvane::motion::Device& d = *device;
    // A device without a present queue is refused before any object exists, so nothing needs
    // releasing.
    if (!d.canPresent || !d.presentQueue)
        throw std::runtime_error(d.gpuName + " was not set up for presenting");

    // The surface comes first because the support query below needs it.
    createSurface(window);

    VkBool32 supported = VK_FALSE;
    // When the query function is missing, supported stays VK_FALSE and construction fails.
    if (d.vkGetPhysicalDeviceSurfaceSupportKHR)
        d.vkGetPhysicalDeviceSurfaceSupportKHR(d.physicalDevice, d.presentQueueFamily, surface,
                                               &supported);
    trace("surface support checked");
    if (!supported) throw std::runtime_error(d.gpuName + " can't present to this window");

    auto timelineType =
        vkStruct<VkSemaphoreTypeCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO);
    // A timeline starting at 0: no frame has been shown when the Presenter is built.
    timelineType.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    timelineType.initialValue = 0;
    const auto timelineInfo =
        vkStruct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &timelineType);
    check(d.vkCreateSemaphore(d.device, &timelineInfo, nullptr, &shownTimeline), "shown timeline");

    auto poolInfo = vkStruct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    // recordCopy resets each slot's command buffer on its own, which vkResetCommandBuffer allows
    // only for pools created with this flag.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    // The pool uses the present queue's family because every copy is submitted to presentQueue.
    poolInfo.queueFamilyIndex = d.presentQueueFamily;
    check(d.vkCreateCommandPool(d.device, &poolInfo, nullptr, &commandPool),
          "present command pool");

    // Slots are made before the swapchain; a swapchain that cannot be created yet leaves the slots
    // ready for later frames.
    createSlots();

    trace("creating swapchain");
    createSwapchain();
    trace("swapchain created");
}

void Presenter::createSurface(const fg::NativeWindow& window) {
    quorvane::motion::Device& d = *device;
    // Starts as a failure, so a window kind without a loaded matching surface function fails the
    // check below with VK_ERROR_EXTENSION_NOT_PRESENT.
    VkResult result = VK_ERROR_EXTENSION_NOT_PRESENT;
    if (window.kind == fg::NativeWindow::kXcb && d.vkCreateXcbSurfaceKHR) {
        auto info =
            vkStruct<VkXcbSurfaceCreateInfoKHR>(VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR);
        info.connection = static_cast<xcb_connection_t*>(window.display);
        info.window = static_cast<xcb_window_t>(window.window);
        result = d.vkCreateXcbSurfaceKHR(d.instance, &info, nullptr, &surface);
    } else if (window.kind == fg::NativeWindow::kXlib && d.vkCreateXlibSurfaceKHR) {
        auto info =
            vkStruct<VkXlibSurfaceCreateInfoKHR>(VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR);
        info.dpy = static_cast<Display*>(window.display);
        info.window = static_cast<Window>(window.window);
        result = d.vkCreateXlibSurfaceKHR(d.instance, &info, nullptr, &surface);
    } else if (window.kind == fg::NativeWindow::kWayland && d.vkCreateWaylandSurfaceKHR) {
        auto info = vkStruct<VkWaylandSurfaceCreateInfoKHR>(
            VK_STRUCTURE_TYPE_WAYLAND_SURFACE_CREATE_INFO_KHR);
        info.display = static_cast<wl_display*>(window.display);
        // Wayland surfaces are made from wlSurface, not from the window field used by the X paths.
        info.surface = static_cast<wl_surface*>(window.wlSurface);
        result = d.vkCreateWaylandSurfaceKHR(d.instance, &info, nullptr, &surface);
    }
    trace("surface created");
    check(result, "create surface on the frame generation GPU");
}

void Presenter::createSlots() {
    quorvane::motion::Device& d = *device;
    // Each of the kSlotCount (8) slots gets one primary command buffer, two binary semaphores and
    // one fence.
    for (Slot& slot : slots) {
        auto allocate =
            vkStruct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
        allocate.commandPool = commandPool;
        allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocate.commandBufferCount = 1;
        check(d.vkAllocateCommandBuffers(d.device, &allocate, &slot.commandBuffer),
              "present command buffer");
        const auto binary =
            vkStruct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
        check(d.vkCreateSemaphore(d.device, &binary, nullptr, &slot.acquired), "semaphore");
        check(d.vkCreateSemaphore(d.device, &binary, nullptr, &slot.copied), "semaphore");
        const auto fenceInfo = vkStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
        // Created unsignaled, matching pending == false: presentFrame waits on a slot's fence only
        // after a submission has used it.
        check(d.vkCreateFence(d.device, &fenceInfo, nullptr, &slot.fence), "fence");
    }
}

void Presenter::destroy() {
    if (!device) return;
    quorvane::motion::Device& d = *device;
    // Waiting for idle first ensures no copy or present still uses the slot objects, the swapchain
    // images or the surface; the lock keeps other submitters on the device's queue out while it
    // waits.
    if (d.presentQueue) {
        std::lock_guard lock(d.queueMutex);
        d.vkQueueWaitIdle(d.presentQueue);
    }
    for (Slot& slot : slots) {
        if (slot.acquired) d.vkDestroySemaphore(d.device, slot.acquired, nullptr);
        if (slot.copied) d.vkDestroySemaphore(d.device, slot.copied, nullptr);
        if (slot.fence) d.vkDestroyFence(d.device, slot.fence, nullptr);
        // Resetting the slot nulls its handles and clears pending, so a second destroy skips them.
        slot = Slot{};
    }
    if (commandPool) d.vkDestroyCommandPool(d.device, commandPool, nullptr);
    commandPool = VK_NULL_HANDLE;
    // The swapchain goes before the surface it was created from.
    if (swapchain) d.vkDestroySwapchainKHR(d.device, swapchain, nullptr);
    swapchain = VK_NULL_HANDLE;
    images.clear();
    if (shownTimeline) d.vkDestroySemaphore(d.device, shownTimeline, nullptr);
    shownTimeline = VK_NULL_HANDLE;
    if (surface && d.vkDestroySurfaceKHR) d.vkDestroySurfaceKHR(d.instance, surface, nullptr);
    surface = VK_NULL_HANDLE;
}

void Presenter::trace(const char* text) {
    // Read once: other threads of a game may change the environment later.
    static const bool enabled = std::getenv("KESTRELUNE_TRACE") != nullptr;
    if (enabled) std::fprintf(stderr, "kestrelune presenter: %s\n", text);
}

}  // namespace kestrelune::layer
