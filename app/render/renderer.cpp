#include "app/render/renderer.h"

#include <imgui.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/render/renderer_plan.h"
#include "common/vk_check.h"

namespace kestrelune::ui {

namespace {

constexpr VkFormat kOffscreenFormat = VK_FORMAT_B8G8R8A8_UNORM;
constexpr std::uint32_t kMinImageCount = 2;
// Fonts and the few textures the pages use.
constexpr std::uint32_t kDescriptorPoolSize = 16;

VkClearValue clearValue() {
    VkClearValue clear{};
    for (int i = 0; i < 4; ++i)
        clear.color.float32[i] = kClearColour[i];
    return clear;
}

void createInstance(Renderer& r) {
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "Kestrelune";
    app.apiVersion = VK_MAKE_API_VERSION(0, 1, 1, 0);
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    vkCheck(vkCreateInstance(&info, nullptr, &r.instance), "Vulkan instance for the window");
}

void pickGpuAndQueue(Renderer& r) {
    std::uint32_t count = 0;
    vkEnumeratePhysicalDevices(r.instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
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
}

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
    vkCheck(vkCreateDevice(r.gpu, &info, nullptr, &r.device), "Vulkan device for the window");
    vkGetDeviceQueue(r.device, r.queueFamily, 0, &r.queue);
}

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
    image.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    image.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    image.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    vkCheck(vkCreateImage(r.device, &image, nullptr, &r.image), "offscreen image");

    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(r.device, r.image, &requirements);
    VkPhysicalDeviceMemoryProperties properties;
    vkGetPhysicalDeviceMemoryProperties(r.gpu, &properties);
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
    vkCheck(vkCreateFence(r.device, &fence, nullptr, &r.fence), "fence");
}

// Submits the recorded command buffer and waits until the GPU is done.
void submitAndWait(Renderer& r, const char* step) {
    checkVkResult(vkResetFences(r.device, 1, &r.fence));
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &r.commandBuffer;
    vkCheck(vkQueueSubmit(r.queue, 1, &submit, r.fence), step);
    checkVkResult(vkWaitForFences(r.device, 1, &r.fence, VK_TRUE, UINT64_MAX));
}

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
    info.ImageCount = r.vkWindow.ImageCount ? r.vkWindow.ImageCount : kMinImageCount;
    info.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
    info.CheckVkResultFn = checkVkResult;
    const VkRenderPass pass = r.renderPass ? r.renderPass : r.vkWindow.RenderPass;
    if (!ImGui_ImplVulkan_Init(&info, pass)) throw std::runtime_error("ImGui's Vulkan backend");
    r.backendReady = true;

    // This backend leaves the font upload to its user: one recorded copy.
    checkVkResult(vkResetCommandBuffer(r.commandBuffer, 0));
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    checkVkResult(vkBeginCommandBuffer(r.commandBuffer, &begin));
    ImGui_ImplVulkan_CreateFontsTexture(r.commandBuffer);
    checkVkResult(vkEndCommandBuffer(r.commandBuffer));
    submitAndWait(r, "submit");
    ImGui_ImplVulkan_DestroyFontUploadObjects();
}

void build(Renderer& r) {
    if (r.platform) throw std::runtime_error("the settings window is not available in this build");
    createInstance(r);
    pickGpuAndQueue(r);
    createDevice(r);
    createOffscreenTarget(r);
    initBackend(r);
}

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
    submitAndWait(r, "submit");
}

}  // namespace

void checkVkResult(VkResult result) {
    if (result < 0) {
        throw std::runtime_error("Vulkan error " + std::to_string(result) +
                                 " while drawing the window");
    }
}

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

void Renderer::checkResize(Renderer* renderer) {
    // The offscreen target never changes size.
    (void)renderer;
}

void Renderer::renderFrame(Renderer* renderer, ImDrawData* drawData) {
    renderOffscreen(*renderer, drawData);
}

void Renderer::destroy(Renderer* r) {
    if (!r) return;
    if (r->device) {
        vkDeviceWaitIdle(r->device);
        if (r->backendReady) ImGui_ImplVulkan_Shutdown();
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
    if (r->surface) vkDestroySurfaceKHR(r->instance, r->surface, nullptr);
    if (r->instance) vkDestroyInstance(r->instance, nullptr);
    destroyRendererRecord(r);
}

void destroyRendererRecord(Renderer* renderer) {
    delete renderer;
}

}  // namespace kestrelune::ui
