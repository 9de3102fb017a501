/*
 * Drives a minimal Vulkan game for layer tests. It builds an instance with synchronization
 * validation and a messenger that gathers warnings and errors, an X window surface, a device on
 * the first GPU, a swapchain, and a ring of eight frames that each clear an image and present it.
 * The constructor runs the creation steps in order, each needing handles from the one before;
 * frame, barFrame and presentAndRead then run per frame, and destroy tears everything down in
 * reverse. Validation messages go to a process-wide list behind a mutex, which is cleared whenever
 * a TestGame is made. An optional depth pass and a white bar drawn by buffer copy give frames
 * content a test can locate.
 */
#include "tests/support/test_game.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>
// clang-format off
#include <vulkan/vulkan_xcb.h>
// clang-format on

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "common/vk_enumerate.h"
#include "engine/loader.h"
#include "engine/vk_struct.h"
#include "tests/engine/lavapipe.h"

namespace kestrelune::layer::test {

using quorvane::motion::check;
using quorvane::motion::vkStruct;

namespace {

// Window size, also used as the swapchain extent when the surface leaves the size to the
// swapchain.
constexpr std::uint32_t kWidth = 128;
constexpr std::uint32_t kHeight = 96;
// Frames in flight: frame() uses entry frames_ % kRing and waits for that entry's fence before
// reusing it.
constexpr std::size_t kRing = 8;

// Process-wide, because the messenger callback has no TestGame pointer. The mutex covers messages
// arriving from any thread the driver or layers call back on.
std::mutex g_messagesMutex;
std::vector<std::string> g_messages;

// Stores each message's text, or a placeholder when there is none. Returning VK_FALSE lets the
// call that raised the message go on.
VKAPI_ATTR VkBool32 VKAPI_CALL collect(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                       VkDebugUtilsMessageTypeFlagsEXT,
                                       const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
    std::lock_guard lock(g_messagesMutex);
    g_messages.emplace_back(data && data->pMessage ? data->pMessage : "(no text)");
    return VK_FALSE;
}

}  // namespace

// One engine device on lavapipe with external fd support, made on the first call and then shared
// for the rest of the process. The static initialisation runs once, even when first calls happen
// concurrently.
std::shared_ptr<quorvane::motion::Device> sharedEngine() {
    static std::shared_ptr<quorvane::motion::Device> engine = [] {
        quorvane::motion::DeviceOptions options;
        options.gpu = quorvane::motion::test::lavapipe().uuid;
        options.needExternalFd = true;
        return std::make_shared<quorvane::motion::Device>(options);
    }();
    return engine;
}

template <class F>
F TestGame::instanceCall(const char* name) const {
    // Looks the name up through the engine's loader on this instance. The pointer is cast to F
    // without a check, so F must match the named command.
    return reinterpret_cast<F>(quorvane::motion::loader().vkGetInstanceProcAddr(instance_, name));
}

template <class F>
F TestGame::deviceCall(const char* name) const {
    // Goes through vkGetDeviceProcAddr on device_, so the device must already exist when this is
    // called.
    auto getDeviceProcAddr = instanceCall<PFN_vkGetDeviceProcAddr>("vkGetDeviceProcAddr");
    return reinterpret_cast<F>(getDeviceProcAddr(device_, name));
}

TestGame::TestGame(std::uint32_t imageCount, bool hostMemoryImport) {
    {
        // The message list is shared by the whole process, so messages left by an earlier TestGame
        // are dropped here.
        std::lock_guard lock(g_messagesMutex);
        g_messages.clear();
    }
    // Each step needs handles from the one before: the device is made on the instance's GPU, the
    // swapchain needs the surface and the device, and the frame objects need the device.
    createInstance();
    createDevice(hostMemoryImport);
    createSwapchain(imageCount);
    createFrameObjects();
}

TestGame::~TestGame() {
    // destroy nulls the top-level handles it frees, so an earlier destroyAndCollect leaves nothing
    // to be freed a second time.
    destroy();
}

void TestGame::createInstance() {
    const auto& vk = quorvane::motion::loader();
    auto app = vkStruct<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    app.apiVersion = VK_API_VERSION_1_3;
    const char* extensions[] = {VK_KHR_SURFACE_EXTENSION_NAME, VK_KHR_XCB_SURFACE_EXTENSION_NAME,
                                VK_EXT_DEBUG_UTILS_EXTENSION_NAME};
    const VkValidationFeatureEnableEXT enables[] = {
        VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT};
    auto features = vkStruct<VkValidationFeaturesEXT>(VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT);
    features.enabledValidationFeatureCount = 1;
    features.pEnabledValidationFeatures = enables;
    // The messenger create info also chains into instance creation, so messages raised during
    // vkCreateInstance and vkDestroyInstance are collected too.
    auto messenger = vkStruct<VkDebugUtilsMessengerCreateInfoEXT>(
        VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT, &features);
    messenger.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
    messenger.pfnUserCallback = collect;
    auto info = vkStruct<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, &messenger);
    info.pApplicationInfo = &app;
    info.enabledExtensionCount = 3;
    info.ppEnabledExtensionNames = extensions;
    check(vk.vkCreateInstance(&info, nullptr, &instance_), "test instance");
    messenger.pNext = nullptr;  // the validation features belong to the instance alone
    // A lasting messenger covers the instance's whole life after creation; destroy removes it
    // after the device and surface.
    check(instanceCall<PFN_vkCreateDebugUtilsMessengerEXT>("vkCreateDebugUtilsMessengerEXT")(
              instance_, &messenger, nullptr, &messenger_),
          "debug messenger");

    // Connects to the display named by DISPLAY; without an X server the test game cannot be made,
    // and the constructor throws.
    auto* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) throw std::runtime_error("no X server");
    connection_ = connection;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    window_ = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, kWidth,
                      kHeight, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    // The flush sends the create and map requests to the server before the surface is made on the
    // window.
    xcb_map_window(connection, window_);
    xcb_flush(connection);
    auto surfaceInfo =
        vkStruct<VkXcbSurfaceCreateInfoKHR>(VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR);
    surfaceInfo.connection = connection;
    surfaceInfo.window = window_;
    check(instanceCall<PFN_vkCreateXcbSurfaceKHR>("vkCreateXcbSurfaceKHR")(instance_, &surfaceInfo,
                                                                           nullptr, &surface_),
          "surface");
}

void TestGame::createDevice(bool hostMemoryImport) {
    auto enumerate = instanceCall<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices");
    const auto gpus = kestrelune::enumerateVulkan<VkPhysicalDevice>(enumerate, instance_);
    if (gpus.empty()) throw std::runtime_error("no GPU");
    // The first physical device listed is the one used.
    physical_ = gpus.front();

    auto v12 = vkStruct<VkPhysicalDeviceVulkan12Features>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
    // Chained as the device create info's pNext, so the device is made with timeline semaphores
    // enabled.
    v12.timelineSemaphore = VK_TRUE;
    const float priority = 1.0f;
    auto queueInfo = vkStruct<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    const char* extensions[] = {
        VK_KHR_SWAPCHAIN_EXTENSION_NAME, VK_KHR_EXTERNAL_MEMORY_FD_EXTENSION_NAME,
        VK_KHR_EXTERNAL_SEMAPHORE_FD_EXTENSION_NAME, VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME};
    auto info = vkStruct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, &v12);
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queueInfo;
    // The host memory extension is last in the array, so a count of 3 leaves it out when
    // hostMemoryImport is false.
    info.enabledExtensionCount = hostMemoryImport ? 4 : 3;
    info.ppEnabledExtensionNames = extensions;
    check(instanceCall<PFN_vkCreateDevice>("vkCreateDevice")(physical_, &info, nullptr, &device_),
          "test device");

    // Device functions are loaded once into a dispatch table. vk_ is the test's own copy, and
    // game_ receives the same functions through takeDeviceFunctions, together with the device
    // facts set below.
    DeviceDispatch next;
    fillDeviceDispatch(next, instanceCall<PFN_vkGetDeviceProcAddr>("vkGetDeviceProcAddr"), device_,
                       VK_API_VERSION_1_3);
    vk_ = next;
    takeDeviceFunctions(game_, next);
    game_.device = device_;
    game_.physicalDevice = physical_;
    game_.canShareFrames = true;
    game_.hostMemoryImport = hostMemoryImport;
    game_.vkGetPhysicalDeviceMemoryProperties =
        instanceCall<PFN_vkGetPhysicalDeviceMemoryProperties>(
            "vkGetPhysicalDeviceMemoryProperties");
    game_.vkGetPhysicalDeviceFormatProperties =
        instanceCall<PFN_vkGetPhysicalDeviceFormatProperties>(
            "vkGetPhysicalDeviceFormatProperties");
    // The device UUID comes from the ID properties chained under properties2, and is copied into
    // game_.
    auto id =
        vkStruct<VkPhysicalDeviceIDProperties>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES);
    auto properties =
        vkStruct<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &id);
    instanceCall<PFN_vkGetPhysicalDeviceProperties2>("vkGetPhysicalDeviceProperties2")(physical_,
                                                                                       &properties);
    std::copy(std::begin(id.deviceUUID), std::end(id.deviceUUID), game_.deviceUUID.begin());
    // The single queue created is fetched from family 0, the same family whose present support
    // createSwapchain checks.
    vk_.vkGetDeviceQueue(device_, 0, 0, &queue_);
}

void TestGame::createSwapchain(std::uint32_t imageCount) {
    VkSurfaceCapabilitiesKHR caps{};
    check(instanceCall<PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR>(
              "vkGetPhysicalDeviceSurfaceCapabilitiesKHR")(physical_, surface_, &caps),
          "surface capabilities");
    auto modes = kestrelune::enumerateVulkan<VkPresentModeKHR>(
        instanceCall<PFN_vkGetPhysicalDeviceSurfacePresentModesKHR>(
            "vkGetPhysicalDeviceSurfacePresentModesKHR"),
        physical_, surface_);
    // Immediate mode is chosen when offered, so presents don't wait for the display; otherwise
    // FIFO, which every surface supports.
    const bool immediate =
        std::find(modes.begin(), modes.end(), VK_PRESENT_MODE_IMMEDIATE_KHR) != modes.end();
    VkBool32 supported = VK_FALSE;
    instanceCall<PFN_vkGetPhysicalDeviceSurfaceSupportKHR>("vkGetPhysicalDeviceSurfaceSupportKHR")(
        physical_, 0, surface_, &supported);
    // Family 0 holds the only queue, so it must be able to present to this surface.
    if (!supported) throw std::runtime_error("the queue can't present to the window");

    format_ = VK_FORMAT_B8G8R8A8_UNORM;
    // A currentExtent width of 0xFFFFFFFF means the surface takes its size from the swapchain, so
    // the window size is used; otherwise the swapchain must match the surface exactly.
    extent_ =
        caps.currentExtent.width == 0xFFFFFFFF ? VkExtent2D{kWidth, kHeight} : caps.currentExtent;
    // Transfer destination is needed for the clears and bar copies in frame(); transfer source is
    // needed for presentAndRead's copy out.
    usage_ = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
             VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    auto info = vkStruct<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
    info.surface = surface_;
    // Example: asking for 2 images when the surface needs at least 3 and allows at most 8 gives 3.
    // A maxImageCount of 0 means there is no upper limit.
    info.minImageCount = std::max(imageCount, caps.minImageCount);
    if (caps.maxImageCount) info.minImageCount = std::min(info.minImageCount, caps.maxImageCount);
    info.imageFormat = format_;
    info.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    info.imageExtent = extent_;
    info.imageArrayLayers = 1;
    info.imageUsage = usage_;
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = caps.currentTransform;
    info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    info.presentMode = immediate ? VK_PRESENT_MODE_IMMEDIATE_KHR : VK_PRESENT_MODE_FIFO_KHR;
    info.clipped = VK_TRUE;
    check(vk_.vkCreateSwapchainKHR(device_, &info, nullptr, &swapchain_), "swapchain");
    std::uint32_t count = 0;
    // Two-call enumeration, because the driver may make more images than minImageCount asked for.
    vk_.vkGetSwapchainImagesKHR(device_, swapchain_, &count, nullptr);
    images_.resize(count);
    vk_.vkGetSwapchainImagesKHR(device_, swapchain_, &count, images_.data());
}

void TestGame::createFrameObjects() {
    auto poolInfo = vkStruct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    // The pool allows resetting single buffers, which frame() relies on to re-record each ring
    // entry's buffer with vkResetCommandBuffer.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    check(vk_.vkCreateCommandPool(device_, &poolInfo, nullptr, &pool_), "test pool");
    ring_.resize(kRing);
    for (Ring& entry : ring_) {
        auto allocate =
            vkStruct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
        allocate.commandPool = pool_;
        allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocate.commandBufferCount = 1;
        check(vk_.vkAllocateCommandBuffers(device_, &allocate, &entry.commands), "test buffer");
        auto semaphore = vkStruct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
        check(vk_.vkCreateSemaphore(device_, &semaphore, nullptr, &entry.acquired), "semaphore");
        check(vk_.vkCreateSemaphore(device_, &semaphore, nullptr, &entry.rendered), "semaphore");
        auto fence = vkStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
        // Fences start unsignalled; frame() waits on one only after its entry has been submitted
        // once (entry.used).
        check(vk_.vkCreateFence(device_, &fence, nullptr, &entry.fence), "fence");
    }
}

VkResult TestGame::frame(const std::function<VkResult(const VkPresentInfoKHR&)>& present) {
    // Example: frame 9 uses entry 1, like frame 1, so it first waits on frame 1's fence before
    // reusing that buffer and those semaphores.
    Ring& entry = ring_[frames_ % kRing];
    if (entry.used) {
        check(vk_.vkWaitForFences(device_, 1, &entry.fence, VK_TRUE, 5'000'000'000ull),
              "test frame fence");
        check(vk_.vkResetFences(device_, 1, &entry.fence), "reset");
    }
    std::uint32_t index = 0;
    // Waits up to five seconds for an image; entry.acquired is signalled when the image is ready,
    // and the submit below waits on it.
    check(vk_.vkAcquireNextImageKHR(device_, swapchain_, 5'000'000'000ull, entry.acquired,
                                    VK_NULL_HANDLE, &index),
          "game acquire");
    vk_.vkResetCommandBuffer(entry.commands, 0);
    auto begin = vkStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    vk_.vkBeginCommandBuffer(entry.commands, &begin);
    // The transition starts from UNDEFINED because the clear overwrites the whole image, so its
    // old content is not needed.
    auto barrier = vkStruct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = images_[index];
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vk_.vkCmdPipelineBarrier(entry.commands, VK_PIPELINE_STAGE_TRANSFER_BIT,
                             VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                             &barrier);
    VkClearColorValue colour{};
    // The red channel cycles through sixteen steps: frame 5 gives 5/16 = 0.3125, and frame 16
    // returns to 0. A bar frame clears to black instead, with alpha 1 either way.
    colour.float32[0] = static_cast<float>(frames_ % 16) / 16.0f;
    if (barX_ >= 0) colour = {};
    colour.float32[3] = 1.0f;
    vk_.vkCmdClearColorImage(entry.commands, images_[index], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                             &colour, 1, &barrier.subresourceRange);
    if (barX_ >= 0) {
        // Orders the clear's writes before the copy's writes to the same image.
        auto between = vkStruct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
        between.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        between.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        vk_.vkCmdPipelineBarrier(entry.commands, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                 VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &between, 0, nullptr, 0,
                                 nullptr);
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageOffset = {barX_, 0, 0};
        // The bar spans barWidth columns from barX_ over the full height. Row length and image
        // height left at 0 mean the buffer is read tightly packed.
        region.imageExtent = {barWidth, extent_.height, 1};
        vk_.vkCmdCopyBufferToImage(entry.commands, bar_.buffer, images_[index],
                                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    }
    // Back to PRESENT_SRC for presentation. Nothing later in this buffer touches the image, so the
    // destination access mask is 0.
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = 0;
    barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    vk_.vkCmdPipelineBarrier(entry.commands, VK_PIPELINE_STAGE_TRANSFER_BIT,
                             VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr, 0, nullptr, 1,
                             &barrier);
    // The depth pass, once added, is recorded in the same buffer after the colour work.
    if (depthRenderPass_) recordDepthPass(entry.commands);
    check(vk_.vkEndCommandBuffer(entry.commands), "test record");
    const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
    auto submit = vkStruct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &entry.acquired;
    submit.pWaitDstStageMask = &stage;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &entry.commands;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &entry.rendered;
    // The fence marks this entry reusable for its next turn; entry.rendered is what the present
    // waits on.
    check(vk_.vkQueueSubmit(queue_, 1, &submit, entry.fence), "test submit");
    entry.used = true;
    // Counted before the present, so a callback that throws still moves the ring on.
    ++frames_;

    auto info = vkStruct<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
    info.waitSemaphoreCount = 1;
    info.pWaitSemaphores = &entry.rendered;
    info.swapchainCount = 1;
    info.pSwapchains = &swapchain_;
    info.pImageIndices = &index;
    // Holds the semaphore the latest present waits on.
    lastRender_ = entry.rendered;
    // The caller's callback presents the filled info, and its result is returned unchanged.
    return present(info);
}

// Prepares a depth-only render pass over a D16 image the size of the swapchain, which frame() then
// records every frame. It must be called after construction, since it uses extent_ and the device.
void TestGame::addDepthPass() {
    auto image = vkStruct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    image.imageType = VK_IMAGE_TYPE_2D;
    image.format = VK_FORMAT_D16_UNORM;
    image.extent = {extent_.width, extent_.height, 1};
    image.mipLevels = 1;
    image.arrayLayers = 1;
    image.samples = VK_SAMPLE_COUNT_1_BIT;
    image.tiling = VK_IMAGE_TILING_OPTIMAL;
    image.usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    image.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    check(vk_.vkCreateImage(device_, &image, nullptr, &depthImage_), "depth image");
    VkMemoryRequirements needs{};
    vk_.vkGetImageMemoryRequirements(device_, depthImage_, &needs);
    auto allocate = vkStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    allocate.allocationSize = needs.size;
    // Takes the lowest memory type the image allows, with no property flags required.
    while (!(needs.memoryTypeBits & (1u << allocate.memoryTypeIndex)))
        ++allocate.memoryTypeIndex;
    check(vk_.vkAllocateMemory(device_, &allocate, nullptr, &depthMemory_), "depth memory");
    check(vk_.vkBindImageMemory(device_, depthImage_, depthMemory_, 0), "bind depth");
    auto view = vkStruct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    view.image = depthImage_;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = VK_FORMAT_D16_UNORM;
    view.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1};
    check(vk_.vkCreateImageView(device_, &view, nullptr, &depthView_), "depth view");

    VkAttachmentDescription attachment{};
    attachment.format = VK_FORMAT_D16_UNORM;
    attachment.samples = VK_SAMPLE_COUNT_1_BIT;
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachment.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // The pass clears from UNDEFINED each time, so the depth left by one frame is never read by
    // the next.
    attachment.finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    const VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.pDepthStencilAttachment = &reference;
    // Whatever read the depth before this frame, on this queue, is done
    // before the clear writes it again.
    VkSubpassDependency before{};
    before.srcSubpass = VK_SUBPASS_EXTERNAL;
    before.dstSubpass = 0;
    before.srcStageMask = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    before.dstStageMask =
        VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
    before.srcAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    before.dstAccessMask =
        VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    auto pass = vkStruct<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    pass.attachmentCount = 1;
    pass.pAttachments = &attachment;
    pass.subpassCount = 1;
    pass.pSubpasses = &subpass;
    pass.dependencyCount = 1;
    pass.pDependencies = &before;
    check(vk_.vkCreateRenderPass(device_, &pass, nullptr, &depthRenderPass_), "depth pass");
    auto framebuffer = vkStruct<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    framebuffer.renderPass = depthRenderPass_;
    framebuffer.attachmentCount = 1;
    framebuffer.pAttachments = &depthView_;
    framebuffer.width = extent_.width;
    framebuffer.height = extent_.height;
    framebuffer.layers = 1;
    check(vk_.vkCreateFramebuffer(device_, &framebuffer, nullptr, &depthFramebuffer_),
          "depth framebuffer");
    // Fetched through deviceCall and kept for recordDepthPass.
    clearAttachments_ = deviceCall<PFN_vkCmdClearAttachments>("vkCmdClearAttachments");
    endRenderPass_ = deviceCall<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass");
}

// Clears the whole depth image to 1.0. For a bar frame, it then clears the bar's columns to
// barDepth, cut at the right edge of the image.
void TestGame::recordDepthPass(VkCommandBuffer commands) {
    VkClearValue far{};
    far.depthStencil = {1.0f, 0};
    auto begin = vkStruct<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    begin.renderPass = depthRenderPass_;
    begin.framebuffer = depthFramebuffer_;
    begin.renderArea = {{0, 0}, extent_};
    begin.clearValueCount = 1;
    begin.pClearValues = &far;
    vk_.vkCmdBeginRenderPass(commands, &begin, VK_SUBPASS_CONTENTS_INLINE);
    // Example: with width 128 and a barWidth of 16, barX_ 120 gives right = 128 and an 8-column
    // rect. A barX_ at or past the width leaves right <= barX_, so no bar is drawn; in normal
    // frames barX_ is -1 and fails the test.
    const std::int32_t right = std::min<std::int32_t>(barX_ + static_cast<std::int32_t>(barWidth),
                                                      static_cast<std::int32_t>(extent_.width));
    if (barX_ >= 0 && right > barX_) {
        VkClearAttachment near{};
        near.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
        near.clearValue.depthStencil = {barDepth, 0};
        VkClearRect rect{};
        rect.rect = {{barX_, 0}, {static_cast<std::uint32_t>(right - barX_), extent_.height}};
        rect.layerCount = 1;
        clearAttachments_(commands, 1, &near, 1, &rect);
    }
    endRenderPass_(commands);
}

// Frees in reverse of creation and nulls each handle, so it may run twice, or without addDepthPass
// ever being called.
void TestGame::destroyDepthPass() {
    if (depthFramebuffer_) vk_.vkDestroyFramebuffer(device_, depthFramebuffer_, nullptr);
    if (depthRenderPass_) vk_.vkDestroyRenderPass(device_, depthRenderPass_, nullptr);
    if (depthView_) vk_.vkDestroyImageView(device_, depthView_, nullptr);
    if (depthImage_) vk_.vkDestroyImage(device_, depthImage_, nullptr);
    if (depthMemory_) vk_.vkFreeMemory(device_, depthMemory_, nullptr);
    depthFramebuffer_ = VK_NULL_HANDLE;
    depthRenderPass_ = VK_NULL_HANDLE;
    depthView_ = VK_NULL_HANDLE;
    depthImage_ = VK_NULL_HANDLE;
    depthMemory_ = VK_NULL_HANDLE;
}

// Makes a buffer in the first memory type that is both allowed and host visible and coherent, so
// no flushes are needed. The whole buffer is mapped, and the mapping lasts until the memory is
// freed.
TestGame::HostBuffer TestGame::hostBuffer(VkDeviceSize size, VkBufferUsageFlags usage) {
    HostBuffer made;
    auto info = vkStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    info.size = size;
    info.usage = usage;
    check(vk_.vkCreateBuffer(device_, &info, nullptr, &made.buffer), "test buffer");
    VkMemoryRequirements needs{};
    vk_.vkGetBufferMemoryRequirements(device_, made.buffer, &needs);
    VkPhysicalDeviceMemoryProperties memory{};
    game_.vkGetPhysicalDeviceMemoryProperties(physical_, &memory);
    const VkMemoryPropertyFlags wanted =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    auto allocate = vkStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    allocate.allocationSize = needs.size;
    for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i)
        if ((needs.memoryTypeBits & (1u << i)) &&
            (memory.memoryTypes[i].propertyFlags & wanted) == wanted) {
            allocate.memoryTypeIndex = i;
            break;
        }
    check(vk_.vkAllocateMemory(device_, &allocate, nullptr, &made.memory), "test memory");
    check(vk_.vkBindBufferMemory(device_, made.buffer, made.memory, 0), "test bind");
    check(vk_.vkMapMemory(device_, made.memory, 0, VK_WHOLE_SIZE, 0, &made.mapped), "test map");
    return made;
}

void TestGame::destroyBuffer(HostBuffer& buffer) {
    if (buffer.buffer) vk_.vkDestroyBuffer(device_, buffer.buffer, nullptr);
    if (buffer.memory) vk_.vkFreeMemory(device_, buffer.memory, nullptr);
    // Resetting to empty handles makes a later destroy skip this buffer.
    buffer = {};
}

VkResult TestGame::barFrame(std::int32_t barX,
                            const std::function<VkResult(const VkPresentInfoKHR&)>& present) {
    if (!bar_.buffer) {
        // 4 bytes a pixel, matching the B8G8R8A8 swapchain format.
        const VkDeviceSize size = VkDeviceSize{barWidth} * extent_.height * 4;
        bar_ = hostBuffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
        // Filled once with 0xFF bytes, which gives white, opaque pixels, and reused for every
        // later bar frame.
        std::memset(bar_.mapped, 0xFF, size);
    }
    barX_ = barX;
    const VkResult result = frame(present);
    // barX_ is set for this one frame only; -1 is what frame() reads as no bar.
    barX_ = -1;
    return result;
}

// Stands in for a present. It copies the presented image into a host buffer after the game's
// render semaphores, waits for that copy, and hands the bytes to `rows`. It then calls `next`,
// waiting only on readDone_, which the copy signals.
VkResult TestGame::presentAndRead(VkQueue queue, const VkPresentInfoKHR& info,
                                  PFN_vkQueuePresentKHR next, std::vector<std::uint8_t>& rows) {
    const VkDeviceSize size = VkDeviceSize{extent_.width} * extent_.height * 4;
    // The buffer, command buffer, semaphore and fence are made on first use and reused after that.
    if (!readBack_.buffer) {
        readBack_ = hostBuffer(size, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
        auto allocate =
            vkStruct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
        allocate.commandPool = pool_;
        allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocate.commandBufferCount = 1;
        check(vk_.vkAllocateCommandBuffers(device_, &allocate, &readCommands_), "read buffer");
        auto semaphore = vkStruct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
        check(vk_.vkCreateSemaphore(device_, &semaphore, nullptr, &readDone_), "semaphore");
        auto fence = vkStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
        check(vk_.vkCreateFence(device_, &fence, nullptr, &readFence_), "fence");
    }
    // Only the first swapchain's image is read; at() throws for an index outside images_.
    const VkImage image = images_.at(info.pImageIndices[0]);
    vk_.vkResetCommandBuffer(readCommands_, 0);
    auto begin = vkStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    vk_.vkBeginCommandBuffer(readCommands_, &begin);
    auto barrier = vkStruct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    // The source access matches the transfer writes that frame() leaves on the image.
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    barrier.oldLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vk_.vkCmdPipelineBarrier(readCommands_, VK_PIPELINE_STAGE_TRANSFER_BIT,
                             VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                             &barrier);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {extent_.width, extent_.height, 1};
    vk_.vkCmdCopyImageToBuffer(readCommands_, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                               readBack_.buffer, 1, &region);
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    barrier.dstAccessMask = 0;
    barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    barrier.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    vk_.vkCmdPipelineBarrier(readCommands_, VK_PIPELINE_STAGE_TRANSFER_BIT,
                             VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr, 0, nullptr, 1,
                             &barrier);
    // Makes the copy's buffer writes visible to the host before the fence wait returns and the
    // mapped bytes are read.
    auto toHost = vkStruct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
    toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vk_.vkCmdPipelineBarrier(readCommands_, VK_PIPELINE_STAGE_TRANSFER_BIT,
                             VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &toHost, 0, nullptr, 0, nullptr);
    check(vk_.vkEndCommandBuffer(readCommands_), "read record");
    // One stage mask per wait semaphore of the present, all at transfer, where the copy first
    // needs the image.
    const std::vector<VkPipelineStageFlags> stages(info.waitSemaphoreCount,
                                                   VK_PIPELINE_STAGE_TRANSFER_BIT);
    auto submit = vkStruct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.waitSemaphoreCount = info.waitSemaphoreCount;
    submit.pWaitSemaphores = info.pWaitSemaphores;
    submit.pWaitDstStageMask = stages.data();
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &readCommands_;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &readDone_;
    check(vk_.vkQueueSubmit(queue, 1, &submit, readFence_), "read submit");
    // The wait makes the call blocking, for five seconds at most, so `rows` is complete before it
    // is filled.
    check(vk_.vkWaitForFences(device_, 1, &readFence_, VK_TRUE, 5'000'000'000ull), "read wait");
    check(vk_.vkResetFences(device_, 1, &readFence_), "read reset");
    const auto* bytes = static_cast<const std::uint8_t*>(readBack_.mapped);
    // Rows are width * 4 bytes each, tightly packed, in the swapchain's B8G8R8A8 order.
    rows.assign(bytes, bytes + size);
    // The real present waits on readDone_ in place of the game's semaphores, whose signals the
    // copy has already consumed.
    VkPresentInfoKHR shown = info;
    shown.waitSemaphoreCount = 1;
    shown.pWaitSemaphores = &readDone_;
    return next(queue, &shown);
}

// Makes one deliberately invalid call, then reports whether any message has arrived since the list
// was last cleared, and clears it. True means validation is watching this device.
bool TestGame::validationWatches() {
    vk_.vkResetFences(device_, 0, nullptr);  // a fence count of 0 is invalid
    std::lock_guard lock(g_messagesMutex);
    const bool seen = !g_messages.empty();
    g_messages.clear();
    return seen;
}

void TestGame::idle() {
    vk_.vkQueueWaitIdle(queue_);
}

std::vector<std::string> TestGame::messages() const {
    std::lock_guard lock(g_messagesMutex);
    // Returns a copy taken under the lock, so the caller may keep it while new messages arrive.
    return g_messages;
}

std::vector<std::string> TestGame::destroyAndCollect() {
    // Destroys first, so messages raised during teardown are included.
    destroy();
    return messages();
}

void TestGame::destroy() {
    // Waits for the queue before freeing anything the GPU may still use. The command buffers are
    // freed with their pool.
    if (device_) {
        vk_.vkQueueWaitIdle(queue_);
        for (Ring& entry : ring_) {
            vk_.vkDestroySemaphore(device_, entry.acquired, nullptr);
            vk_.vkDestroySemaphore(device_, entry.rendered, nullptr);
            vk_.vkDestroyFence(device_, entry.fence, nullptr);
        }
        ring_.clear();
        destroyDepthPass();
        destroyBuffer(bar_);
        destroyBuffer(readBack_);
        if (readDone_) vk_.vkDestroySemaphore(device_, readDone_, nullptr);
        if (readFence_) vk_.vkDestroyFence(device_, readFence_, nullptr);
        readDone_ = VK_NULL_HANDLE;
        readFence_ = VK_NULL_HANDLE;
        if (pool_) vk_.vkDestroyCommandPool(device_, pool_, nullptr);
        // The swapchain goes before the device that owns it; the surface waits until after the
        // swapchain built on it.
        if (swapchain_) vk_.vkDestroySwapchainKHR(device_, swapchain_, nullptr);
        vk_.vkDestroyDevice(device_, nullptr);
        device_ = VK_NULL_HANDLE;
    }
    // The surface and messenger belong to the instance and go before it. The messenger goes after
    // the device, so messages raised during device teardown are still collected.
    if (surface_)
        instanceCall<PFN_vkDestroySurfaceKHR>("vkDestroySurfaceKHR")(instance_, surface_, nullptr);
    surface_ = VK_NULL_HANDLE;
    if (messenger_)
        instanceCall<PFN_vkDestroyDebugUtilsMessengerEXT>("vkDestroyDebugUtilsMessengerEXT")(
            instance_, messenger_, nullptr);
    messenger_ = VK_NULL_HANDLE;
    if (instance_) instanceCall<PFN_vkDestroyInstance>("vkDestroyInstance")(instance_, nullptr);
    instance_ = VK_NULL_HANDLE;
    // The connection is closed only after the surface that used it is gone.
    if (connection_) xcb_disconnect(static_cast<xcb_connection_t*>(connection_));
    connection_ = nullptr;
}

}  // namespace kestrelune::layer::test
