/*
 * Builds a game's Vulkan device on the first GPU the loader lists, with timeline semaphores and
 * host memory import, and fills a GameDevice with its functions for the remote swapchain under
 * test. remoteEngine hands every caller the same engine device, created on first use. GameGpu's
 * constructor makes the instance, device, dispatch table, queue, command pool and buffer, fence
 * and semaphore in that order, and the destructor tears them down in reverse once the device is
 * idle. render reuses that one command buffer, fence and semaphore, so each call first waits for
 * the previous submission.
 */
#include "tests/layer/remote/remote_fixture.h"

#include <stdexcept>

#include "common/vk_enumerate.h"
#include "engine/device_options.h"
#include "engine/loader.h"
#include "engine/vk_struct.h"
#include "engine/vulkan_error.h"
#include "tests/engine/lavapipe.h"

namespace kestrelune::layer::test {

using quorvane::motion::check;
using quorvane::motion::vkStruct;

std::shared_ptr<quorvane::motion::Device> remoteEngine() {
    // The lambda runs once, on the first call, under the language's rule for function-local
    // statics; each call returns a copy of the one shared_ptr, so every test shares one Device.
    static auto* engine = new std::shared_ptr<quorvane::motion::Device>([] {
        quorvane::motion::DeviceOptions options;
        options.gpu = quorvane::motion::test::lavapipe().uuid;
        options.present = true;
        options.needHostMemory = true;
        return std::make_shared<quorvane::motion::Device>(options);
    }());
    return *engine;
}

GameGpu::GameGpu() {
    const auto& vk = quorvane::motion::loader();
    auto app = vkStruct<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    app.apiVersion = VK_API_VERSION_1_3;
    auto instanceInfo = vkStruct<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    instanceInfo.pApplicationInfo = &app;
    check(vk.vkCreateInstance(&instanceInfo, nullptr, &instance_), "game instance");
    // Entry points beyond the loader's own table are looked up through instance_, so it must exist
    // before any of them is fetched.
    auto instanceCall = [&](const char* name) { return vk.vkGetInstanceProcAddr(instance_, name); };

    auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(
        instanceCall("vkEnumeratePhysicalDevices"));
    // Takes the first physical device listed; with none, construction fails with a runtime_error
    // before any device is made.
    const auto gpus = kestrelune::enumerateVulkan<VkPhysicalDevice>(enumerate, instance_);
    if (gpus.empty()) throw std::runtime_error("no GPU");
    physical_ = gpus.front();

    // Chained into the device create info below, so timeline semaphores are enabled on this
    // device.
    auto v12 = vkStruct<VkPhysicalDeviceVulkan12Features>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
    v12.timelineSemaphore = VK_TRUE;
    const float priority = 1.0f;
    auto queueInfo = vkStruct<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    // One queue is requested; vkGetDeviceQueue below fetches family 0, index 0, so the queue
    // family in this struct must stay 0.
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    // The host memory extension is the only one enabled, matching hostMemoryImport set on the
    // GameDevice below.
    const char* extensions[] = {VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME};
    auto info = vkStruct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, &v12);
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queueInfo;
    info.enabledExtensionCount = 1;
    info.ppEnabledExtensionNames = extensions;
    check(reinterpret_cast<PFN_vkCreateDevice>(instanceCall("vkCreateDevice"))(physical_, &info,
                                                                               nullptr, &device_),
          "game device");

    // The device table is filled through vkGetDeviceProcAddr at API 1.3, then copied into game_;
    // entries tests swap in game_ leave vk_, which the fixture's own calls use, untouched.
    fillDeviceDispatch(
        vk_, reinterpret_cast<PFN_vkGetDeviceProcAddr>(instanceCall("vkGetDeviceProcAddr")),
        device_, VK_API_VERSION_1_3);
    takeDeviceFunctions(game_, vk_);
    game_.device = device_;
    game_.physicalDevice = physical_;
    game_.canShareFrames = true;
    game_.hostMemoryImport = true;
    // This is an instance-level function, so it comes from the instance rather than from the
    // device table.
    game_.vkGetPhysicalDeviceMemoryProperties =
        reinterpret_cast<PFN_vkGetPhysicalDeviceMemoryProperties>(
            instanceCall("vkGetPhysicalDeviceMemoryProperties"));
    vk_.vkGetDeviceQueue(device_, 0, 0, &queue_);

    auto poolInfo = vkStruct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    // Lets render reset the single command buffer by itself with vkResetCommandBuffer on every
    // frame.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    check(vk_.vkCreateCommandPool(device_, &poolInfo, nullptr, &pool_), "pool");
    auto allocate =
        vkStruct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    allocate.commandPool = pool_;
    allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocate.commandBufferCount = 1;
    check(vk_.vkAllocateCommandBuffers(device_, &allocate, &commands_), "commands");
    // Created unsignalled; render waits on it only after a submit has set pending_.
    auto fenceInfo = vkStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    check(vk_.vkCreateFence(device_, &fenceInfo, nullptr, &fence_), "fence");
    rendered_ = createBinarySemaphore();
}

GameGpu::~GameGpu() {
    // A null device_ skips all teardown, the instance included.
    if (!device_) return;
    // Waits for the device's work before destroying the semaphore, fence and pool it may still
    // use; the instance goes last, through its own entry point.
    vk_.vkDeviceWaitIdle(device_);
    vk_.vkDestroySemaphore(device_, rendered_, nullptr);
    vk_.vkDestroyFence(device_, fence_, nullptr);
    vk_.vkDestroyCommandPool(device_, pool_, nullptr);
    vk_.vkDestroyDevice(device_, nullptr);
    const auto& vk = quorvane::motion::loader();
    reinterpret_cast<PFN_vkDestroyInstance>(
        vk.vkGetInstanceProcAddr(instance_, "vkDestroyInstance"))(instance_, nullptr);
}

VkSemaphore GameGpu::createBinarySemaphore() {
    auto info = vkStruct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
    VkSemaphore semaphore = VK_NULL_HANDLE;
    check(vk_.vkCreateSemaphore(device_, &info, nullptr, &semaphore), "semaphore");
    return semaphore;
}

void GameGpu::destroySemaphore(VkSemaphore semaphore) {
    vk_.vkDestroySemaphore(device_, semaphore, nullptr);
}

void GameGpu::idle() {
    vk_.vkQueueWaitIdle(queue_);
}

VkSemaphore GameGpu::render(VkImage image, std::array<float, 4> rgba) {
    // The first call has submitted nothing and the fence is unsignalled, so waiting then would
    // only run out the 5 s timeout; later calls wait for the previous frame before reusing the
    // buffer, fence and semaphore.
    if (pending_) {
        check(vk_.vkWaitForFences(device_, 1, &fence_, VK_TRUE, 5'000'000'000ull), "render fence");
        check(vk_.vkResetFences(device_, 1, &fence_), "reset fence");
    }
    vk_.vkResetCommandBuffer(commands_, 0);
    auto begin = vkStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    vk_.vkBeginCommandBuffer(commands_, &begin);
    auto barrier = vkStruct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    // UNDEFINED discards the old contents, which the full clear overwrites anyway, and needs no
    // knowledge of the image's current layout.
    barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    // Colour aspect, mip level 0, one level, array layer 0, one layer; the clear below reuses this
    // range.
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vk_.vkCmdPipelineBarrier(commands_, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                             VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                             &barrier);
    // The four floats go into float32 in order, so {1, 0, 0, 1} clears the image to opaque red.
    VkClearColorValue colour{};
    for (int i = 0; i < 4; ++i)
        colour.float32[i] = rgba[static_cast<std::size_t>(i)];
    vk_.vkCmdClearColorImage(commands_, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour, 1,
                             &barrier.subresourceRange);
    // The same barrier is edited rather than rebuilt: the transfer write is made available and the
    // image moves to PRESENT_SRC, the layout a game hands to present. No destination access is
    // named, leaving later ordering to the signalled semaphore.
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = 0;
    barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    vk_.vkCmdPipelineBarrier(commands_, VK_PIPELINE_STAGE_TRANSFER_BIT,
                             VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr, 0, nullptr, 1,
                             &barrier);
    check(vk_.vkEndCommandBuffer(commands_), "render");
    auto submit = vkStruct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands_;
    // Every call signals the same rendered_ semaphore, so the caller must have it waited on before
    // the next render.
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &rendered_;
    check(vk_.vkQueueSubmit(queue_, 1, &submit, fence_), "render submit");
    // Marks the fence as in use, so the next call waits for it before recording.
    pending_ = true;
    return rendered_;
}

}  // namespace kestrelune::layer::test
