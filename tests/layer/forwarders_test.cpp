// Commands whose handling comes with later parts of the layer: until then
// they reach the next layer unchanged, and neither an unknown handle nor a
// missing next-layer command ever becomes a call through a null pointer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "layer/depth/depth_hooks.h"
#include "layer/device_entry.h"
#include "layer/instance.h"
#include "layer/queue.h"
#include "layer/registries.h"
#include "layer/swapchain/surface_capabilities.h"
#include "layer/swapchain/swapchain_entry.h"
#include "tests/support/fake_next_layer.h"

namespace kestrelune::layer {
namespace {

using test::FakeNextLayer;

// One command under test: its name, the result expected when the device or queue is not one the
// layer set up, the result expected when the device is known but the next layer reports the
// command missing, and a call that issues it.
struct Row {
    const char* name;
    VkResult unknownHandle;
    // Most commands give VK_ERROR_EXTENSION_NOT_PRESENT here, but status, both present waits and
    // image release give VK_SUCCESS, so this column is checked per row rather than assumed.
    VkResult missingCommand;
    // Every call takes both a device and a queue so one signature fits device and queue commands;
    // each lambda uses only the handle its command needs.
    std::function<VkResult(VkDevice, VkQueue)> call;
};

// Builds a fresh list on each call; both tests walk it twice, once to mark every name missing in
// the fake and once to make the calls.
std::vector<Row> rows() {
    // A nonzero swapchain handle shared by every row whose command takes one; the lambdas that use
    // it capture it by copy with [=], so each row keeps its own copy after rows() returns.
    auto sc = reinterpret_cast<VkSwapchainKHR>(0x20);
    return {
        {"vkCreateSwapchainKHR", VK_ERROR_INITIALIZATION_FAILED, VK_ERROR_EXTENSION_NOT_PRESENT,
         [](VkDevice d, VkQueue) {
             // Left unset on purpose: only the returned code is compared, never the handle.
             VkSwapchainKHR out;
             return vkCreateSwapchainKHR(d, nullptr, nullptr, &out);
         }},
        {"vkQueuePresentKHR", VK_ERROR_DEVICE_LOST, VK_ERROR_EXTENSION_NOT_PRESENT,
         [](VkDevice, VkQueue q) { return vkQueuePresentKHR(q, nullptr); }},
        {"vkGetSwapchainImagesKHR", VK_ERROR_DEVICE_LOST, VK_ERROR_EXTENSION_NOT_PRESENT,
         [=](VkDevice d, VkQueue) {
             uint32_t n = 0;
             return vkGetSwapchainImagesKHR(d, sc, &n, nullptr);
         }},
        {"vkAcquireNextImageKHR", VK_ERROR_DEVICE_LOST, VK_ERROR_EXTENSION_NOT_PRESENT,
         [=](VkDevice d, VkQueue) {
             uint32_t i = 0;
             return vkAcquireNextImageKHR(d, sc, 0, VK_NULL_HANDLE, VK_NULL_HANDLE, &i);
         }},
        {"vkAcquireNextImage2KHR", VK_ERROR_DEVICE_LOST, VK_ERROR_EXTENSION_NOT_PRESENT,
         [](VkDevice d, VkQueue) {
             uint32_t i = 0;
             return vkAcquireNextImage2KHR(d, nullptr, &i);
         }},
        {"vkGetSwapchainStatusKHR", VK_ERROR_DEVICE_LOST, VK_SUCCESS,
         [=](VkDevice d, VkQueue) { return vkGetSwapchainStatusKHR(d, sc); }},
        {"vkWaitForPresentKHR", VK_ERROR_DEVICE_LOST, VK_SUCCESS,
         [=](VkDevice d, VkQueue) { return vkWaitForPresentKHR(d, sc, 1, 0); }},
        {"vkWaitForPresent2KHR", VK_ERROR_DEVICE_LOST, VK_SUCCESS,
         [=](VkDevice d, VkQueue) { return vkWaitForPresent2KHR(d, sc, nullptr); }},
        {"vkSetSwapchainPresentTimingQueueSizeEXT", VK_ERROR_DEVICE_LOST,
         VK_ERROR_EXTENSION_NOT_PRESENT,
         [=](VkDevice d, VkQueue) { return vkSetSwapchainPresentTimingQueueSizeEXT(d, sc, 4); }},
        {"vkGetSwapchainTimingPropertiesEXT", VK_ERROR_DEVICE_LOST, VK_ERROR_EXTENSION_NOT_PRESENT,
         [=](VkDevice d, VkQueue) {
             return vkGetSwapchainTimingPropertiesEXT(d, sc, nullptr, nullptr);
         }},
        {"vkGetSwapchainTimeDomainPropertiesEXT", VK_ERROR_DEVICE_LOST,
         VK_ERROR_EXTENSION_NOT_PRESENT,
         [=](VkDevice d, VkQueue) {
             return vkGetSwapchainTimeDomainPropertiesEXT(d, sc, nullptr, nullptr);
         }},
        {"vkGetPastPresentationTimingEXT", VK_ERROR_DEVICE_LOST, VK_ERROR_EXTENSION_NOT_PRESENT,
         [](VkDevice d, VkQueue) { return vkGetPastPresentationTimingEXT(d, nullptr, nullptr); }},
        {"vkGetRefreshCycleDurationGOOGLE", VK_ERROR_DEVICE_LOST, VK_ERROR_EXTENSION_NOT_PRESENT,
         [=](VkDevice d, VkQueue) { return vkGetRefreshCycleDurationGOOGLE(d, sc, nullptr); }},
        {"vkGetPastPresentationTimingGOOGLE", VK_ERROR_DEVICE_LOST, VK_ERROR_EXTENSION_NOT_PRESENT,
         [=](VkDevice d, VkQueue) {
             return vkGetPastPresentationTimingGOOGLE(d, sc, nullptr, nullptr);
         }},
        {"vkGetSwapchainCounterEXT", VK_ERROR_DEVICE_LOST, VK_ERROR_EXTENSION_NOT_PRESENT,
         [=](VkDevice d, VkQueue) {
             uint64_t v = 0;
             return vkGetSwapchainCounterEXT(d, sc, VK_SURFACE_COUNTER_VBLANK_BIT_EXT, &v);
         }},
        {"vkReleaseSwapchainImagesEXT", VK_ERROR_DEVICE_LOST, VK_SUCCESS,
         [](VkDevice d, VkQueue) { return vkReleaseSwapchainImagesEXT(d, nullptr); }},
    };
}

// Each row is called twice, first with handles the layer never created and then with the real
// device whose next layer lacks the command, and each answer must match its column.
TEST(Forwarders, UnknownDevicesAndMissingCommandsGiveTheirResults) {
    FakeNextLayer fake;
    // The fake answers none of these commands.
    for (const Row& row : rows())
        fake.missing.insert(row.name);
    // Three commands outside the table are made missing too; two of them return nothing and are
    // checked only by not crashing and by the call log below.
    fake.missing.insert({"vkGetPhysicalDeviceSurfaceCapabilities2KHR", "vkDestroySwapchainKHR",
                         "vkSetHdrMetadataEXT"});
    test::PlainGameDevice plain(fake);
    VkDevice device = plain.device;
    VkQueue queue = plain.queue;
    // The object's first member holds its own address; its address is then reused as a device,
    // queue and physical device that no creation call through the layer returned.
    test::FakeObject stranger{&stranger, 0};
    auto unknownDevice = reinterpret_cast<VkDevice>(&stranger);
    auto unknownQueue = reinterpret_cast<VkQueue>(&stranger);
    // Drops the calls recorded while the device was set up, so the check after the loop sees only
    // what the commands below caused.
    fake.clearCalls();
    for (const Row& row : rows()) {
        EXPECT_EQ(row.call(unknownDevice, unknownQueue), row.unknownHandle) << row.name;
        EXPECT_EQ(row.call(device, queue), row.missingCommand) << row.name;
    }
    vkDestroySwapchainKHR(unknownDevice, VK_NULL_HANDLE, nullptr);
    vkDestroySwapchainKHR(device, VK_NULL_HANDLE, nullptr);
    vkSetHdrMetadataEXT(device, 0, nullptr, nullptr);
    // Every call the fake recorded must begin with "gipa:", so none of the missing or
    // unknown-handle commands reached the fake as a call of its own.
    for (const auto& call : fake.calls())
        EXPECT_EQ(call.rfind("gipa:", 0), 0u) << call;

    VkSurfaceCapabilitiesKHR caps{};
    auto unknownGpu = reinterpret_cast<VkPhysicalDevice>(&stranger);
    // An unknown physical device gives VK_ERROR_INITIALIZATION_FAILED for surface capabilities,
    // the same answer the 2KHR variant gives below when the fake lacks it.
    EXPECT_EQ(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(unknownGpu, VK_NULL_HANDLE, &caps),
              VK_ERROR_INITIALIZATION_FAILED);
    VkPhysicalDevice gpu = fake.physicalDevicesOf(plain.instance).front();
    EXPECT_EQ(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(gpu, VK_NULL_HANDLE, &caps), VK_SUCCESS);
    // 640 is the width the fake answers with, so this shows the call reached the fake.
    EXPECT_EQ(caps.currentExtent.width, 640u);
    VkSurfaceCapabilities2KHR caps2{};
    EXPECT_EQ(vkGetPhysicalDeviceSurfaceCapabilities2KHR(gpu, nullptr, &caps2),
              VK_ERROR_INITIALIZATION_FAILED);
}

// The swapchain commands that only some drivers have ask the next layer for
// their function on every call.
bool looksUpByName(const std::string& name) {
    static const std::set<std::string> names{
        "vkWaitForPresent2KHR",
        "vkSetSwapchainPresentTimingQueueSizeEXT",
        "vkGetSwapchainTimingPropertiesEXT",
        "vkGetSwapchainTimeDomainPropertiesEXT",
        "vkGetPastPresentationTimingEXT",
        "vkGetRefreshCycleDurationGOOGLE",
        "vkGetPastPresentationTimingGOOGLE",
        "vkGetSwapchainCounterEXT",
    };
    // The set is built once on first use; count is 0 or 1, so this is a membership test.
    return names.count(name) > 0;
}

// Counts the fake's device-level lookups after setup; the counter is zeroed after the device
// exists so lookups made while creating it are not counted.
TEST(Forwarders, NoCallLooksANextLayerFunctionUpByName) {
    FakeNextLayer fake;
    // Answered as missing, so that each call ends in the layer.
    for (const Row& row : rows())
        fake.missing.insert(row.name);
    // Marked missing so vkCreateImage and vkCreateRenderPass2 end in the layer with
    // VK_ERROR_EXTENSION_NOT_PRESENT, and the rendering and barrier commands have no next function
    // to call.
    for (const char* name :
         {"vkCreateImage", "vkCreateRenderPass2", "vkCreateRenderPass2KHR", "vkCmdBeginRendering",
          "vkCmdBeginRenderingKHR", "vkCmdPipelineBarrier2", "vkCmdPipelineBarrier2KHR"})
        fake.missing.insert(name);
    test::PlainGameDevice plain(fake);
    VkCommandBuffer commands = fake.commandBufferOf(plain.device);
    fake.deviceLookups = 0;

    for (const Row& row : rows())
        if (!looksUpByName(row.name)) row.call(plain.device, plain.queue);
    VkImage image = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateImage(plain.device, nullptr, nullptr, &image),
              VK_ERROR_EXTENSION_NOT_PRESENT);
    VkRenderPass renderPass = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateRenderPass2(plain.device, nullptr, nullptr, &renderPass),
              VK_ERROR_EXTENSION_NOT_PRESENT);
    vkCmdBeginRendering(commands, nullptr);
    vkCmdPipelineBarrier2(commands, nullptr);
    // vkQueueSubmit is not marked missing, so the fake answers VK_SUCCESS.
    EXPECT_EQ(vkQueueSubmit(plain.queue, 0, nullptr, VK_NULL_HANDLE), VK_SUCCESS);
    EXPECT_EQ(fake.deviceLookups, 0);
}

// The main thread holds the queue's mutex while another thread presents on that queue; the present
// must wait until the lock is released.
TEST(Forwarders, PresentsHoldTheQueueMutex) {
    FakeNextLayer fake;
    test::PlainGameDevice plain(fake);
    VkQueue queue = plain.queue;
    std::atomic<bool> presented{false};
    std::thread game;
    {
        std::lock_guard lock(queueMutex(queue));
        game = std::thread([&] {
            EXPECT_EQ(vkQueuePresentKHR(queue, nullptr), VK_SUCCESS);
            presented = true;
        });
        // If the present still has not finished after 50 ms, it is taken as blocked on the mutex;
        // a slow but unblocked present could also pass, so this check can only catch a present
        // that ignores the lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(presented.load());
    }
    // Joined only after the block ends and the lock is released; joining inside the block would
    // wait forever on the blocked present.
    game.join();
    EXPECT_TRUE(presented.load());
}

}  // namespace
}  // namespace kestrelune::layer
