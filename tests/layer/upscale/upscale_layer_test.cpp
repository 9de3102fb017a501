// Scaling through the layer's entry points with the fake next layer below:
// the surface size a hooked game is told, and a swapchain whose upscaler
// cannot be built, which the game gets again at the size it asked for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>

#include "common/hook_files.h"
#include "layer/device_entry.h"
#include "layer/instance.h"
#include "layer/registries.h"
#include "layer/settings.h"
#include "layer/swapchain/surface_capabilities.h"
#include "layer/swapchain/swapchain_entry.h"
#include "tests/support/fake_next_layer.h"
#include "tests/support/layer_test_util.h"

namespace kestrelune::layer {
namespace {

using test::FakeNextLayer;

// Each test starts with an instance and device made through the layer on top of the fake, a
// 640x360 surface, and an empty call log, so expected sizes follow from that surface and the
// profile a test sets.
struct Scaling : ::testing::Test {
    FakeNextLayer fake;
    VkInstance instance = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkPhysicalDevice gpu = VK_NULL_HANDLE;

    void SetUp() override {
        // Settings and this process's hook files are cleared first, so nothing another test left
        // behind is read here.
        test::resetLayerSettings("scaledgame");
        hook::removeHookFiles(::getpid());
        const char* instanceExtensions[] = {"VK_KHR_surface", "VK_KHR_xcb_surface",
                                            "VK_KHR_get_surface_capabilities2"};
        VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.apiVersion = VK_API_VERSION_1_3;
        VkInstanceCreateInfo instanceInfo{};
        instanceInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        instanceInfo.pApplicationInfo = &app;
        // Must match the three names in instanceExtensions.
        instanceInfo.enabledExtensionCount = 3;
        instanceInfo.ppEnabledExtensionNames = instanceExtensions;
        instance = test::createInstanceThroughLayer(fake, instanceInfo);
        ASSERT_NE(instance, VK_NULL_HANDLE);
        // The tests query capabilities on the first physical device the fake reports for this
        // instance.
        gpu = fake.physicalDevicesOf(instance).front();
        const char* deviceExtensions[] = {"VK_KHR_swapchain"};
        VkDeviceCreateInfo deviceInfo{};
        deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        deviceInfo.enabledExtensionCount = 1;
        deviceInfo.ppEnabledExtensionNames = deviceExtensions;
        device = test::createDeviceThroughLayer(fake, gpu, deviceInfo);
        ASSERT_NE(device, VK_NULL_HANDLE);
        // Current and minimum extent are both 640x360, so any scaled size the layer reports falls
        // below the real minimum; reported() checks that the minimum is lowered to match.
        fake.surfaceCapabilities.currentExtent = {640, 360};
        fake.surfaceCapabilities.minImageExtent = {640, 360};
        // Setup's own calls are dropped, so checks on fake.calls() only see what a test did.
        fake.clearCalls();
    }
    void TearDown() override {
        if (device) vkDestroyDevice(device, nullptr);
        if (instance) vkDestroyInstance(instance, nullptr);
        hook::removeHookFiles(::getpid());
        test::resetLayerSettings("scaledgame");
    }

    // Writes the profile under the settings lock and marks it active with frame generation off, so
    // scaling mode and render scale are the only things a test varies.
    void hook(config::Scaling scaling, double renderScale) {
        LayerSettings& s = settings();
        std::lock_guard lock(s.mutex);
        s.active = true;
        s.profile.name = "Game";
        s.profile.frameGen = false;
        s.profile.scaling = scaling;
        s.profile.renderScale = renderScale;
    }

    // Asks through both capability entry points, checks they agree, and returns the first form's
    // current extent.
    VkExtent2D reported() {
        VkSurfaceCapabilitiesKHR caps{};
        EXPECT_EQ(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(gpu, VK_NULL_HANDLE, &caps),
                  VK_SUCCESS);
        VkSurfaceCapabilities2KHR caps2{};
        caps2.sType = VK_STRUCTURE_TYPE_SURFACE_CAPABILITIES_2_KHR;
        VkPhysicalDeviceSurfaceInfo2KHR info{};
        info.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SURFACE_INFO_2_KHR;
        EXPECT_EQ(vkGetPhysicalDeviceSurfaceCapabilities2KHR(gpu, &info, &caps2), VK_SUCCESS);
        // Both forms tell the same, with the minimum lowered alike.
        EXPECT_EQ(caps2.surfaceCapabilities.currentExtent.width, caps.currentExtent.width);
        EXPECT_EQ(caps2.surfaceCapabilities.currentExtent.height, caps.currentExtent.height);
        // The minimum tracks the reported size: at 0.5 both read 320, not the fake's 640.
        EXPECT_EQ(caps.minImageExtent.width, caps.currentExtent.width);
        EXPECT_EQ(caps2.surfaceCapabilities.minImageExtent.width, caps.currentExtent.width);
        return caps.currentExtent;
    }
};

TEST_F(Scaling, AHookedGameIsToldTheRenderSizeAndAnIdleOneTheRealSize) {
    hook(config::kScalingInteger, 0.5);
    // 640 x 0.5 = 320 and 360 x 0.5 = 180.
    EXPECT_EQ(reported().width, 320u);
    EXPECT_EQ(reported().height, 180u);
    // The profile is read at each query, not kept.
    hook(config::kScalingFsr1, 0.75);
    // 640 x 0.75 = 480.
    EXPECT_EQ(reported().width, 480u);
    hook(config::kScalingOff, 0.5);
    // With scaling off, the real 640 comes back even though the render scale is still 0.5.
    EXPECT_EQ(reported().width, 640u);
    {
        LayerSettings& s = settings();
        std::lock_guard lock(s.mutex);
        // Inactive settings with integer scaling still chosen give the real size, so the active
        // flag alone turns scaling off.
        s.active = false;
        s.profile.scaling = config::kScalingInteger;
    }
    EXPECT_EQ(reported().width, 640u);
    // A surface that lets the swapchain decide keeps saying so.
    hook(config::kScalingInteger, 0.5);
    // The all-ones extent is the Vulkan marker for a size the swapchain chooses; it is not scaled,
    // and the minimum stays at the fake's 640.
    fake.surfaceCapabilities.currentExtent = {0xFFFFFFFFu, 0xFFFFFFFFu};
    VkSurfaceCapabilitiesKHR caps{};
    EXPECT_EQ(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(gpu, VK_NULL_HANDLE, &caps), VK_SUCCESS);
    EXPECT_EQ(caps.currentExtent.width, 0xFFFFFFFFu);
    EXPECT_EQ(caps.minImageExtent.width, 640u);
}

TEST_F(Scaling, AFailedQueryOrAMissingNextCommandLeavesTheAnswerAlone) {
    hook(config::kScalingInteger, 0.5);
    // A handle the layer never created, so it has no next command to call; the query fails with
    // VK_ERROR_INITIALIZATION_FAILED and the empty call log shows nothing reached the fake.
    test::FakeObject stranger{&stranger, 0};
    VkSurfaceCapabilitiesKHR caps{};
    EXPECT_EQ(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(
                  reinterpret_cast<VkPhysicalDevice>(&stranger), VK_NULL_HANDLE, &caps),
              VK_ERROR_INITIALIZATION_FAILED);
    EXPECT_TRUE(fake.calls().empty());
}

TEST_F(Scaling, AnUpscalerThatCannotStartLeavesTheGameItsOwnSwapchain) {
    hook(config::kScalingInteger, 0.5);
    // The first image the fake creates fails with VK_ERROR_OUT_OF_DEVICE_MEMORY, whose value -2 is
    // the one the note below reports.
    fake.imageResults = {VK_ERROR_OUT_OF_DEVICE_MEMORY};
    VkSwapchainCreateInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    info.minImageCount = 3;
    info.imageFormat = VK_FORMAT_B8G8R8A8_UNORM;
    // The game asks for the 320x180 it was told under a 0.5 scale.
    info.imageExtent = {320, 180};
    info.imageArrayLayers = 1;
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    info.presentMode = VK_PRESENT_MODE_FIFO_KHR;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    // The game still gets VK_SUCCESS even though its upscaler could not be built.
    ASSERT_EQ(vkCreateSwapchainKHR(device, &info, nullptr, &swapchain), VK_SUCCESS);

    // The window's size first, then, once the render image failed, the
    // game's own size again with the copy usage every swapchain gets.
    ASSERT_EQ(fake.swapchainRequests.size(), 2u);
    EXPECT_EQ(fake.swapchainRequests[0].imageExtent.width, 640u);
    EXPECT_EQ(fake.swapchainRequests[1].imageExtent.width, 320u);
    EXPECT_EQ(fake.swapchainRequests[1].imageExtent.height, 180u);
    EXPECT_EQ(fake.swapchainRequests[1].imageUsage, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                                                        VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                                        VK_IMAGE_USAGE_TRANSFER_DST_BIT);
    // Only the window-sized swapchain is destroyed; the handle given back is the second one, made
    // at the game's size.
    ASSERT_EQ(fake.swapchainsDestroyed.size(), 1u);
    EXPECT_EQ(fake.swapchainsDestroyed[0], fake.swapchainsCreated[0]);
    EXPECT_EQ(swapchain, fake.swapchainsCreated[1]);
    {
        // No upscaler stays recorded for the device once it failed to start.
        DeviceRecord* record = findDevice(device);
        std::lock_guard lock(registryMutex());
        EXPECT_TRUE(record->upscalers.empty());
    }
    {
        // Released before the swapchain goes: the layer takes the registry
        // lock before the settings lock, never after it.
        LayerSettings& s = settings();
        std::lock_guard lock(s.mutex);
        EXPECT_EQ(s.note, "upscaling could not start: scaler image (VkResult -2)");
        // The width recorded in the settings is the game's 320, not the window's 640.
        EXPECT_EQ(s.width, 320u);
    }
    // Destroyed through the layer before TearDown destroys the device.
    vkDestroySwapchainKHR(device, swapchain, nullptr);
}

}  // namespace
}  // namespace kestrelune::layer
