/*
 * Builds and drives a Vulkan renderer for ImGui draw data in one of two modes, chosen by whether a
 * platform is given. The window mode uses an XCB surface and a swapchain managed by ImGui's Vulkan
 * helper window. The offscreen mode has its own single image, render pass, framebuffer, command
 * buffer and fence. Renderer::create runs build, and each of its steps fills fields of the
 * Renderer record that later steps read. Each frame, checkResize must run before renderFrame so
 * the swapchain matches the window. destroy waits for the device and releases only the fields that
 * are set, so it also undoes a partial build.
 */
#include "app/render/renderer.h"

#include <imgui.h>
#include <xcb/xcb.h>
// After xcb: the surface declarations need its types.
#include <vulkan/vulkan_xcb.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/platform/platform.h"
#include "app/render/renderer_plan.h"
#include "common/vk_check.h"

namespace kestrelune::ui {

namespace {

// The offscreen image holds B, G, R, A bytes; readBackRgba swaps them to R, G, B, A.
constexpr VkFormat kOffscreenFormat = VK_FORMAT_B8G8R8A8_UNORM;
// The same minimum image count goes to swapchain creation, the backend init and every resize.
constexpr std::uint32_t kMinImageCount = 2;
// Fonts and the few textures the pages use.
constexpr std::uint32_t kDescriptorPoolSize = 16;

// Copies kClearColour into the float view of the clear union; both the offscreen pass and the
// swapchain frames clear with it.
VkClearValue clearValue() {
    VkClearValue clear{};
    for (int i = 0; i < 4; ++i)
        clear.color.float32[i] = kClearColour[i];
    return clear;
}

// Only window mode enables the surface and XCB surface extensions; offscreen asks for none, so it
// needs no X server.
void createInstance(Renderer& r) {
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "Kestrelune";
    app.apiVersion = VK_MAKE_API_VERSION(0, 1, 1, 0);
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    const char* windowExtensions[] = {VK_KHR_SURFACE_EXTENSION_NAME,
                                      VK_KHR_XCB_SURFACE_EXTENSION_NAME};
    if (r.platform) {
        info.enabledExtensionCount = 2;
        info.ppEnabledExtensionNames = windowExtensions;
    }
    vkCheck(vkCreateInstance(&info, nullptr, &r.instance), "Vulkan instance for the window");
}

// Picks the device through chooseGpu over the reported device types, then the queue family through
// chooseGraphicsFamily over the family flags, and throws when either finds none.
void pickGpuAndQueue(Renderer& r) {
    std::uint32_t count = 0;
    vkEnumeratePhysicalDevices(r.instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    // The second call can report fewer devices than the first, hence the resize to the returned
    // count.
    if (count) vkEnumeratePhysicalDevices(r.instance, &count, devices.data());
    devices.resize(count);
    std::vector<VkPhysicalDeviceType> types;
    for (VkPhysicalDevice d : devices) {
        VkPhysicalDeviceProperties properties;
        vkGetPhysicalDeviceProperties(d, &properties);
        types.push_back(properties.deviceType);
    }
    const std::optional<std::size_t> gpu = chooseGpu(types);
    if (!gpu) throw std::runtime_error("no Vulkan GPU");
    r.gpu = devices[*gpu];

    std::uint32_t familyCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(r.gpu, &familyCount, nullptr);
    std::vector<VkQueueFamilyProperties> families(familyCount);
    vkGetPhysicalDeviceQueueFamilyProperties(r.gpu, &familyCount, families.data());
    std::vector<VkQueueFlags> flags;
    for (const VkQueueFamilyProperties& f : families)
        flags.push_back(f.queueFlags);
    const std::optional<std::uint32_t> family = chooseGraphicsFamily(flags);
    if (!family) throw std::runtime_error("no graphics queue");
    r.queueFamily = *family;
    // Only window mode has a surface here, because build creates it before this step; the chosen
    // family must also be able to present to it.
    if (r.surface) {
        VkBool32 supported = VK_FALSE;
        vkGetPhysicalDeviceSurfaceSupportKHR(r.gpu, r.queueFamily, r.surface, &supported);
        if (!supported) throw std::runtime_error("the GPU can't show the window");
    }
}

// Window mode only: wraps the platform's xcb connection and window.
void createSurface(Renderer& r) {
    VkXcbSurfaceCreateInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR;
    info.connection = r.platform->conn;
    info.window = r.platform->window;
    vkCheck(vkCreateXcbSurfaceKHR(r.instance, &info, nullptr, &r.surface), "window surface");
}

// Prefers B8G8R8A8, then R8G8B8A8, in the sRGB nonlinear colour space. FIFO presentation waits for
// vertical blank and is the one present mode Vulkan requires every surface to support. The helper
// then builds the swapchain, its render pass and its per-image frames at the platform's current
// size.
void createSwapchain(Renderer& r) {
    ImGui_ImplVulkanH_Window& w = r.vkWindow;
    w.Surface = r.surface;
    const VkFormat formats[] = {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM};
    w.SurfaceFormat = ImGui_ImplVulkanH_SelectSurfaceFormat(r.gpu, r.surface, formats, 2,
                                                            VK_COLORSPACE_SRGB_NONLINEAR_KHR);
    w.PresentMode = VK_PRESENT_MODE_FIFO_KHR;
    w.ClearValue = clearValue();
    ImGui_ImplVulkanH_CreateOrResizeWindow(r.instance, r.gpu, r.device, &w, r.queueFamily, nullptr,
                                           r.platform->width, r.platform->height, kMinImageCount);
}

// Creates one queue from the chosen family; only a window needs the swapchain extension.
void createDevice(Renderer& r) {
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue{};
    queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue.queueFamilyIndex = r.queueFamily;
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    VkDeviceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queue;
    const char* swapchain = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
    if (r.platform) {
        info.enabledExtensionCount = 1;
        info.ppEnabledExtensionNames = &swapchain;
    }
    vkCheck(vkCreateDevice(r.gpu, &info, nullptr, &r.device), "Vulkan device for the window");
    vkGetDeviceQueue(r.device, r.queueFamily, 0, &r.queue);
}

// Builds the offscreen target at the renderer's fixed width and height, plus the command pool,
// command buffer and fence that rendering and read-back share.
void createOffscreenTarget(Renderer& r) {
    const auto width = static_cast<std::uint32_t>(r.width);
    const auto height = static_cast<std::uint32_t>(r.height);

    VkAttachmentDescription colour{};
    colour.format = kOffscreenFormat;
    colour.samples = VK_SAMPLE_COUNT_1_BIT;
    colour.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    colour.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    colour.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    colour.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // The pass ends with the image ready for copying, so readBackRgba needs no barrier; the
    // UNDEFINED initial layout drops old contents, which the clear replaces anyway.
    colour.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &reference;
    VkRenderPassCreateInfo pass{};
    pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    pass.attachmentCount = 1;
    pass.pAttachments = &colour;
    pass.subpassCount = 1;
    pass.pSubpasses = &subpass;
    vkCheck(vkCreateRenderPass(r.device, &pass, nullptr, &r.renderPass), "offscreen render pass");

    VkImageCreateInfo image{};

    image.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    image.imageType = VK_IMAGE_TYPE_2D;
    image.format = kOffscreenFormat;
    image.extent = {width, height, 1};
    image.mipLevels = 1;
    image.arrayLayers = 1;
    image.samples = VK_SAMPLE_COUNT_1_BIT;
    image.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Colour attachment use is for drawing; transfer-source use is for readBackRgba's copy.
    image.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    image.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    image.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    vkCheck(vkCreateImage(r.device, &image, nullptr, &r.image), "offscreen image");

    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(r.device, r.image, &requirements);
    VkPhysicalDeviceMemoryProperties properties;
    vkGetPhysicalDeviceMemoryProperties(r.gpu, &properties);
    // Device-local memory may not be mappable, which is why readBackRgba copies through a host
    // buffer.
    const std::optional<std::uint32_t> type = chooseMemoryType(
        properties, requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (!type) throw std::runtime_error("no suitable memory type");
    VkMemoryAllocateInfo allocation{};
    allocation.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocation.allocationSize = requirements.size;
    allocation.memoryTypeIndex = *type;
    vkCheck(vkAllocateMemory(r.device, &allocation, nullptr, &r.memory), "offscreen memory");
    vkCheck(vkBindImageMemory(r.device, r.image, r.memory, 0), "offscreen memory");

    VkImageViewCreateInfo view{};

    view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    view.image = r.image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = kOffscreenFormat;
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCheck(vkCreateImageView(r.device, &view, nullptr, &r.view), "offscreen view");

    VkFramebufferCreateInfo framebuffer{};

    framebuffer.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    framebuffer.renderPass = r.renderPass;
    framebuffer.attachmentCount = 1;
    framebuffer.pAttachments = &r.view;
    framebuffer.width = width;
    framebuffer.height = height;
    framebuffer.layers = 1;
    vkCheck(vkCreateFramebuffer(r.device, &framebuffer, nullptr, &r.framebuffer),
            "offscreen framebuffer");

    VkCommandPoolCreateInfo pool{};

    pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // This flag lets the single buffer be reset on its own, as renderOffscreen and readBackRgba do
    // before each recording.
    pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool.queueFamilyIndex = r.queueFamily;
    vkCheck(vkCreateCommandPool(r.device, &pool, nullptr, &r.commandPool), "command pool");
    VkCommandBufferAllocateInfo buffer{};
    buffer.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    buffer.commandPool = r.commandPool;
    buffer.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    buffer.commandBufferCount = 1;
    vkCheck(vkAllocateCommandBuffers(r.device, &buffer, &r.commandBuffer), "command buffer");
    VkFenceCreateInfo fence{};
    fence.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    // The fence starts unsignaled; every submit path resets it before submitting anyway.
    vkCheck(vkCreateFence(r.device, &fence, nullptr, &r.fence), "fence");
}

// Submits a recorded command buffer and waits until the GPU is done.
void submitAndWait(Renderer& r, VkCommandBuffer buffer, VkFence fence) {
    // The reset is needed because the previous wait left the fence signaled; the wait has no
    // timeout, so this blocks until the GPU is done.
    checkVkResult(vkResetFences(r.device, 1, &fence));
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &buffer;
    vkCheck(vkQueueSubmit(r.queue, 1, &submit, fence), "submit");
    checkVkResult(vkWaitForFences(r.device, 1, &fence, VK_TRUE, UINT64_MAX));
}

// Sets up ImGui's Vulkan backend on this renderer's device and queue, then uploads the font
// texture once. The descriptor pool's free flag lets the backend free single sets.
void initBackend(Renderer& r) {
    VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kDescriptorPoolSize};
    VkDescriptorPoolCreateInfo pool{};
    pool.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pool.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    pool.maxSets = kDescriptorPoolSize;
    pool.poolSizeCount = 1;
    pool.pPoolSizes = &size;
    vkCheck(vkCreateDescriptorPool(r.device, &pool, nullptr, &r.descriptorPool), "descriptor pool");

    ImGui_ImplVulkan_InitInfo info{};
    info.Instance = r.instance;
    info.PhysicalDevice = r.gpu;
    info.Device = r.device;
    info.QueueFamily = r.queueFamily;
    info.Queue = r.queue;
    info.DescriptorPool = r.descriptorPool;
    info.Subpass = 0;
    info.MinImageCount = kMinImageCount;
    // Offscreen the helper window was never built and its ImageCount is 0, so the minimum count
    // stands in.
    info.ImageCount = r.vkWindow.ImageCount ? r.vkWindow.ImageCount : kMinImageCount;
    info.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
    info.CheckVkResultFn = checkVkResult;
    // Offscreen uses its own render pass; a window uses the one the helper built with the
    // swapchain.
    const VkRenderPass pass = r.renderPass ? r.renderPass : r.vkWindow.RenderPass;
    if (!ImGui_ImplVulkan_Init(&info, pass)) throw std::runtime_error("ImGui's Vulkan backend");
    // Set only after Init succeeds, so destroy calls Shutdown only for an initialised backend.
    r.backendReady = true;

    // This backend leaves the font upload to its user: one recorded copy,
    // in the offscreen buffer or the first frame's.
    VkCommandBuffer buffer = r.commandBuffer;
    VkFence fence = r.fence;
    // A window borrows frame 0's command buffer and fence and resets that frame's pool. The wait
    // in submitAndWait leaves the fence signaled, which renderWindow's first wait on frame 0
    // needs.
    if (r.platform) {
        const ImGui_ImplVulkanH_Frame& frame = r.vkWindow.Frames[0];
        checkVkResult(vkResetCommandPool(r.device, frame.CommandPool, 0));
        buffer = frame.CommandBuffer;
        fence = frame.Fence;
    } else {
        checkVkResult(vkResetCommandBuffer(buffer, 0));
    }
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    checkVkResult(vkBeginCommandBuffer(buffer, &begin));
    ImGui_ImplVulkan_CreateFontsTexture(buffer);
    checkVkResult(vkEndCommandBuffer(buffer));
    submitAndWait(r, buffer, fence);
    // The upload has finished by now, so its staging objects can go.
    ImGui_ImplVulkan_DestroyFontUploadObjects();
}

// The order matters. The surface comes before the GPU pick for the present check, the device
// before the swapchain or target, and the backend last because it needs the render pass and queue.
// Any throw propagates to create, which calls destroy.
void build(Renderer& r) {
    createInstance(r);
    if (r.platform) createSurface(r);
    pickGpuAndQueue(r);
    createDevice(r);
    if (r.platform)
        createSwapchain(r);
    else
        createOffscreenTarget(r);
    initBackend(r);
}

// Records one pass over the whole image and blocks until it is done. A null drawData yields an
// image that is only cleared.
void renderOffscreen(Renderer& r, ImDrawData* drawData) {
    checkVkResult(vkResetCommandBuffer(r.commandBuffer, 0));
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    checkVkResult(vkBeginCommandBuffer(r.commandBuffer, &begin));
    const VkClearValue clear = clearValue();
    VkRenderPassBeginInfo pass{};
    pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    pass.renderPass = r.renderPass;
    pass.framebuffer = r.framebuffer;
    pass.renderArea.extent = {static_cast<std::uint32_t>(r.width),
                              static_cast<std::uint32_t>(r.height)};
    pass.clearValueCount = 1;
    pass.pClearValues = &clear;
    vkCmdBeginRenderPass(r.commandBuffer, &pass, VK_SUBPASS_CONTENTS_INLINE);
    if (drawData) ImGui_ImplVulkan_RenderDrawData(drawData, r.commandBuffer);
    vkCmdEndRenderPass(r.commandBuffer);
    checkVkResult(vkEndCommandBuffer(r.commandBuffer));
    submitAndWait(r, r.commandBuffer, r.fence);
}

// Draws one swapchain frame; no draw data or a zero display size, such as a minimised window,
// skips it.
void renderWindow(Renderer& r, ImDrawData* drawData) {
    if (!drawData || drawData->DisplaySize.x <= 0 || drawData->DisplaySize.y <= 0) return;
    ImGui_ImplVulkanH_Window& w = r.vkWindow;
    // The semaphore set is picked by SemaphoreIndex, not by the image index, because the image
    // index is only known once the acquire returns.
    const ImGui_ImplVulkanH_FrameSemaphores& semaphores = w.FrameSemaphores[w.SemaphoreIndex];
    const VkResult acquired =
        vkAcquireNextImageKHR(r.device, w.Swapchain, UINT64_MAX, semaphores.ImageAcquiredSemaphore,
                              VK_NULL_HANDLE, &w.FrameIndex);
    // An out-of-date swapchain drops this frame, and checkResize rebuilds it before the next one;
    // a suboptimal one still draws and is rebuilt later.
    if (acquired == VK_ERROR_OUT_OF_DATE_KHR) {
        r.swapchainRebuild = true;
        return;
    }
    if (acquired == VK_SUBOPTIMAL_KHR)
        r.swapchainRebuild = true;
    else
        vkCheck(acquired, "acquire");

    ImGui_ImplVulkanH_Frame& frame = w.Frames[w.FrameIndex];
    // Waits for this image's previous submission to finish before its command pool is reset and
    // reused.
    checkVkResult(vkWaitForFences(r.device, 1, &frame.Fence, VK_TRUE, UINT64_MAX));
    checkVkResult(vkResetFences(r.device, 1, &frame.Fence));
    checkVkResult(vkResetCommandPool(r.device, frame.CommandPool, 0));
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    checkVkResult(vkBeginCommandBuffer(frame.CommandBuffer, &begin));
    VkRenderPassBeginInfo pass{};
    pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    pass.renderPass = w.RenderPass;
    pass.framebuffer = frame.Framebuffer;
    pass.renderArea.extent = {static_cast<std::uint32_t>(w.Width),
                              static_cast<std::uint32_t>(w.Height)};
    pass.clearValueCount = 1;
    pass.pClearValues = &w.ClearValue;
    vkCmdBeginRenderPass(frame.CommandBuffer, &pass, VK_SUBPASS_CONTENTS_INLINE);
    ImGui_ImplVulkan_RenderDrawData(drawData, frame.CommandBuffer);
    vkCmdEndRenderPass(frame.CommandBuffer);
    checkVkResult(vkEndCommandBuffer(frame.CommandBuffer));

    // Only colour output waits for the acquired image; earlier pipeline stages may run before it
    // is available.
    const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &semaphores.ImageAcquiredSemaphore;
    submit.pWaitDstStageMask = &stage;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &frame.CommandBuffer;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &semaphores.RenderCompleteSemaphore;
    vkCheck(vkQueueSubmit(r.queue, 1, &submit, frame.Fence), "submit");

    VkPresentInfoKHR present{};
    present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    present.waitSemaphoreCount = 1;
    present.pWaitSemaphores = &semaphores.RenderCompleteSemaphore;
    present.swapchainCount = 1;
    present.pSwapchains = &w.Swapchain;
    present.pImageIndices = &w.FrameIndex;
    // Presentation waits on RenderCompleteSemaphore; an out-of-date or suboptimal result is
    // flagged for checkResize.
    const VkResult presented = vkQueuePresentKHR(r.queue, &present);
    if (presented == VK_ERROR_OUT_OF_DATE_KHR || presented == VK_SUBOPTIMAL_KHR)
        r.swapchainRebuild = true;
    // Cycles the semaphore sets; with 3 images the index runs 0, 1, 2, 0.
    w.SemaphoreIndex = (w.SemaphoreIndex + 1) % w.ImageCount;
}

}  // namespace

// Negative VkResult values are errors. Positive ones, such as VK_SUBOPTIMAL_KHR, pass;
// VK_ERROR_DEVICE_LOST throws "Vulkan error -4 while drawing the window".
void checkVkResult(VkResult result) {
    if (result < 0) {
        throw std::runtime_error("Vulkan error " + std::to_string(result) +
                                 " while drawing the window");
    }
}

// Allocates the record, then builds it; on any throw, destroy releases the handles built so far,
// out is cleared and the same exception is rethrown.
void Renderer::create(Renderer*& out, Platform* platform, int width, int height) {
    auto* r = new Renderer();
    r->platform = platform;
    r->width = width;
    r->height = height;
    out = r;
    try {
        build(*r);
    } catch (...) {
        destroy(r);
        out = nullptr;
        throw;
    }
}

// Rebuilds the swapchain when a rebuild was flagged or the platform size differs from the
// swapchain's, for example 1180 x 800 becoming 1770 x 1200. FrameIndex restarts at 0 because the
// images are new.
void Renderer::checkResize(Renderer* r) {
    // The offscreen target never changes size.
    if (!r->platform) return;
    const int width = r->platform->width;
    const int height = r->platform->height;
    if (!r->swapchainRebuild && width == r->vkWindow.Width && height == r->vkWindow.Height) return;
    // A minimised window keeps its swapchain until it has a size again.
    if (width <= 0 || height <= 0) return;
    ImGui_ImplVulkan_SetMinImageCount(kMinImageCount);
    ImGui_ImplVulkanH_CreateOrResizeWindow(r->instance, r->gpu, r->device, &r->vkWindow,
                                           r->queueFamily, nullptr, width, height, kMinImageCount);
    r->vkWindow.FrameIndex = 0;
    r->swapchainRebuild = false;
}

// A platform means window mode; none means offscreen.
void Renderer::renderFrame(Renderer* renderer, ImDrawData* drawData) {
    if (renderer->platform)
        renderWindow(*renderer, drawData);
    else
        renderOffscreen(*renderer, drawData);
}

// Releases in dependency order: wait for idle, shut the backend down before its descriptor pool
// goes, remove the helper window, then the offscreen objects, the device, a leftover surface and
// the instance. Each handle that is still null is skipped, so a partial build is undone.
void Renderer::destroy(Renderer* r) {
    if (!r) return;
    if (r->device) {
        vkDeviceWaitIdle(r->device);
        if (r->backendReady) ImGui_ImplVulkan_Shutdown();
        if (r->vkWindow.Swapchain || r->vkWindow.Frames) {
            // Destroys the surface with the swapchain.
            ImGui_ImplVulkanH_DestroyWindow(r->instance, r->device, &r->vkWindow, nullptr);
            // Cleared so the vkDestroySurfaceKHR below does not destroy the surface a second time.
            r->surface = VK_NULL_HANDLE;
        }
        if (r->framebuffer) vkDestroyFramebuffer(r->device, r->framebuffer, nullptr);
        if (r->view) vkDestroyImageView(r->device, r->view, nullptr);
        if (r->image) vkDestroyImage(r->device, r->image, nullptr);
        if (r->memory) vkFreeMemory(r->device, r->memory, nullptr);
        if (r->fence) vkDestroyFence(r->device, r->fence, nullptr);
        if (r->commandPool) vkDestroyCommandPool(r->device, r->commandPool, nullptr);
        if (r->renderPass) vkDestroyRenderPass(r->device, r->renderPass, nullptr);
        if (r->descriptorPool) vkDestroyDescriptorPool(r->device, r->descriptorPool, nullptr);
        vkDestroyDevice(r->device, nullptr);
    }
    // A surface is still set only when build failed after createSurface but before the swapchain
    // existed.
    if (r->surface) vkDestroySurfaceKHR(r->instance, r->surface, nullptr);
    if (r->instance) vkDestroyInstance(r->instance, nullptr);
    destroyRendererRecord(r);
}

// Deletes the record alone; any Vulkan handles it holds are not released.
void destroyRendererRecord(Renderer* renderer) {
    delete renderer;
}

}  // namespace kestrelune::ui
