// Negotiation with the loader and the name table: which names the layer
// answers itself and which go to the next layer.
#include <gtest/gtest.h>

#include <cstring>

#include "layer/command_table.h"
#include "layer/device.h"
#include "layer/instance.h"
#include "layer/queue.h"
#include "tests/layer/fake_next_layer.h"

namespace kestrelune::layer {
namespace {

using test::FakeNextLayer;

template <class Fn>
PFN_vkVoidFunction asVoid(Fn* function) {
    return reinterpret_cast<PFN_vkVoidFunction>(function);
}

TEST(Negotiation, LowersNewerOffersKeepsOlderOnesAndHandsOutTheLookups) {
    struct Case {
        std::uint32_t offered;
        std::uint32_t agreed;
    };
    for (Case c : {Case{5, 2}, Case{2, 2}, Case{1, 1}}) {
        NegotiateLayerInterface negotiate{};
        negotiate.sType = kNegotiateInterfaceStruct;
        negotiate.loaderLayerInterfaceVersion = c.offered;
        negotiate.pfnGetPhysicalDeviceProcAddr =
            reinterpret_cast<PFN_GetPhysicalDeviceProcAddr>(0x1);
        ASSERT_EQ(negotiateLoaderLayerInterfaceVersion(&negotiate), VK_SUCCESS) << c.offered;
        EXPECT_EQ(negotiate.loaderLayerInterfaceVersion, c.agreed);
        EXPECT_EQ(negotiate.pfnGetInstanceProcAddr, &vkGetInstanceProcAddr);
        EXPECT_EQ(negotiate.pfnGetDeviceProcAddr, &vkGetDeviceProcAddr);
        EXPECT_EQ(negotiate.pfnGetPhysicalDeviceProcAddr, nullptr);
    }
}

TEST(Negotiation, RefusesAWrongRecordWithoutWritingIt) {
    NegotiateLayerInterface negotiate{};
    negotiate.sType = kNegotiateUninitialized;
    negotiate.loaderLayerInterfaceVersion = 5;
    EXPECT_EQ(negotiateLoaderLayerInterfaceVersion(&negotiate), VK_ERROR_INITIALIZATION_FAILED);
    EXPECT_EQ(negotiate.loaderLayerInterfaceVersion, 5u);
    EXPECT_EQ(negotiate.pfnGetInstanceProcAddr, nullptr);
    EXPECT_EQ(negotiateLoaderLayerInterfaceVersion(nullptr), VK_ERROR_INITIALIZATION_FAILED);
}

TEST(NameTable, AnswersEveryRowOfTheFirstGroupAndNothingElse) {
    const char* rows[] = {"vkCreateInstance",
                          "vkDestroyInstance",
                          "vkCreateDevice",
                          "vkDestroyDevice",
                          "vkCreateSwapchainKHR",
                          "vkDestroySwapchainKHR",
                          "vkQueuePresentKHR",
                          "vkGetDeviceQueue",
                          "vkGetDeviceQueue2",
                          "vkGetSwapchainImagesKHR",
                          "vkGetPhysicalDeviceSurfaceCapabilitiesKHR",
                          "vkGetPhysicalDeviceProperties",
                          "vkGetPhysicalDeviceProperties2",
                          "vkGetPhysicalDeviceProperties2KHR",
                          "vkGetPhysicalDeviceSurfaceCapabilities2KHR",
                          "vkAcquireNextImageKHR",
                          "vkAcquireNextImage2KHR",
                          "vkGetSwapchainStatusKHR",
                          "vkWaitForPresentKHR",
                          "vkWaitForPresent2KHR",
                          "vkSetSwapchainPresentTimingQueueSizeEXT",
                          "vkGetSwapchainTimingPropertiesEXT",
                          "vkGetSwapchainTimeDomainPropertiesEXT",
                          "vkGetPastPresentationTimingEXT",
                          "vkGetRefreshCycleDurationGOOGLE",
                          "vkGetPastPresentationTimingGOOGLE",
                          "vkGetSwapchainCounterEXT",
                          "vkReleaseSwapchainImagesEXT",
                          "vkSetHdrMetadataEXT",
                          "vkQueueSubmit",
                          "vkQueueSubmit2",
                          "vkQueueSubmit2KHR",
                          "vkQueueBindSparse",
                          "vkQueueWaitIdle",
                          "vkCreateXcbSurfaceKHR",
                          "vkCreateXlibSurfaceKHR",
                          "vkCreateWaylandSurfaceKHR",
                          "vkDestroySurfaceKHR"};
    for (const char* name : rows)
        EXPECT_NE(findHook(name), nullptr) << name;
    for (const char* name : {"vkcreateinstance", "vkCreateInstanceX", "vkQueueSubmit2khr", "",
                             "vkEnumerateInstanceExtensionProperties", "vkCmdDraw"})
        EXPECT_EQ(findHook(name), nullptr) << name;
    EXPECT_EQ(findHook(nullptr), nullptr);
}

TEST(NameTable, TwoNamesOfOneRowShareTheFunction) {
    EXPECT_EQ(findHook("vkGetPhysicalDeviceProperties2"),
              findHook("vkGetPhysicalDeviceProperties2KHR"));
    EXPECT_EQ(findHook("vkGetPhysicalDeviceProperties2"), asVoid(&vkGetPhysicalDeviceProperties2));
    EXPECT_NE(findHook("vkQueueSubmit2"), findHook("vkQueueSubmit2KHR"));
}

TEST(NameTable, DepthRowsStayWithTheNextLayerWhileTrackingIsOff) {
    // The test environment leaves KESTRELUNE_DEPTH unset.
    for (const char* name : {"vkCreateImage", "vkCmdBeginRenderingKHR", "vkCmdPipelineBarrier2"})
        EXPECT_EQ(findHook(name), nullptr) << name;
}

TEST(InstanceLookup, AnswersTableNamesForAnyInstanceAndNothingElseForUnknownOnes) {
    EXPECT_EQ(vkGetInstanceProcAddr(VK_NULL_HANDLE, "vkCreateInstance"), asVoid(&vkCreateInstance));
    EXPECT_EQ(vkGetInstanceProcAddr(VK_NULL_HANDLE, "vkEnumerateInstanceExtensionProperties"),
              nullptr);
    EXPECT_EQ(vkGetInstanceProcAddr(VK_NULL_HANDLE, "vkGetInstanceProcAddr"),
              asVoid(&vkGetInstanceProcAddr));
    EXPECT_EQ(vkGetInstanceProcAddr(VK_NULL_HANDLE, "vkGetDeviceProcAddr"),
              asVoid(&vkGetDeviceProcAddr));

    test::FakeObject stranger{&stranger, 0};
    auto unknown = reinterpret_cast<VkInstance>(&stranger);
    EXPECT_EQ(vkGetInstanceProcAddr(unknown, "vkQueueSubmit"), asVoid(&vkQueueSubmit));
    EXPECT_EQ(vkGetInstanceProcAddr(unknown, "vkFakeInstanceCommand"), nullptr);
    EXPECT_EQ(vkGetInstanceProcAddr(unknown, nullptr), nullptr);
}

TEST(InstanceLookup, PassesOtherNamesOfARegisteredInstanceToTheNextLayer) {
    FakeNextLayer fake;
    VkInstance instance = test::createInstanceThroughLayer(fake);
    ASSERT_NE(instance, VK_NULL_HANDLE);
    fake.clearCalls();
    EXPECT_NE(vkGetInstanceProcAddr(instance, "vkFakeInstanceCommand"), nullptr);
    // A name that differs from a table name only in case is the next layer's.
    EXPECT_NE(vkGetInstanceProcAddr(instance, "vkcreateinstance"), asVoid(&vkCreateInstance));
    EXPECT_NE(vkGetInstanceProcAddr(instance, "vkcreateinstance"), nullptr);
    EXPECT_EQ(fake.calls(),
              (std::vector<std::string>{"gipa:vkFakeInstanceCommand", "gipa:vkcreateinstance",
                                        "gipa:vkcreateinstance"}));
    vkDestroyInstance(instance, nullptr);
}

TEST(DeviceLookup, CreationCommandsGoToTheNextLayerAndTableNamesToTheLayer) {
    FakeNextLayer fake;
    VkInstance instance = test::createInstanceThroughLayer(fake);
    VkPhysicalDevice gpu = fake.physicalDevicesOf(instance).front();
    VkDeviceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    VkDevice device = test::createDeviceThroughLayer(fake, gpu, info);
    ASSERT_NE(device, VK_NULL_HANDLE);

    EXPECT_EQ(vkGetDeviceProcAddr(device, "vkGetDeviceProcAddr"), asVoid(&vkGetDeviceProcAddr));
    EXPECT_EQ(vkGetDeviceProcAddr(device, "vkDestroyDevice"), asVoid(&vkDestroyDevice));
    EXPECT_EQ(vkGetDeviceProcAddr(device, "vkGetPhysicalDeviceProperties"),
              asVoid(&vkGetPhysicalDeviceProperties));
    PFN_vkVoidFunction create = vkGetDeviceProcAddr(device, "vkCreateDevice");
    EXPECT_NE(create, nullptr);
    EXPECT_NE(create, asVoid(&vkCreateDevice));
    EXPECT_EQ(vkGetDeviceProcAddr(device, "vkCreateInstance"), nullptr);
    // Tracking is off: the next layer answers the depth rows.
    EXPECT_NE(vkGetDeviceProcAddr(device, "vkCreateImage"), nullptr);

    test::FakeObject stranger{&stranger, 0};
    auto unknown = reinterpret_cast<VkDevice>(&stranger);
    EXPECT_EQ(vkGetDeviceProcAddr(unknown, "vkCreateImage"), nullptr);
    EXPECT_EQ(vkGetDeviceProcAddr(unknown, "vkQueueSubmit"), asVoid(&vkQueueSubmit));

    vkDestroyDevice(device, nullptr);
    vkDestroyInstance(instance, nullptr);
}

}  // namespace
}  // namespace kestrelune::layer
