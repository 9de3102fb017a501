// Negotiation with the loader and the name table: which names the layer
// answers itself and which go to the next layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "layer/command_table.h"
#include "layer/device_entry.h"
#include "layer/instance.h"
#include "layer/queue.h"
#include "tests/support/fake_next_layer.h"

namespace kestrelune::layer {
namespace {

using test::FakeNextLayer;

// Lookups return PFN_vkVoidFunction, so the layer's own functions are cast to that type before
// they are compared.
template <class Fn>
PFN_vkVoidFunction asVoid(Fn* function) {
    return reinterpret_cast<PFN_vkVoidFunction>(function);
}

// The loader fills pfnGetPhysicalDeviceProcAddr with a non-null value first. Seeing nullptr
// afterwards proves that the layer wrote the field itself.
TEST(Negotiation, LowersNewerOffersKeepsOlderOnesAndHandsOutTheLookups) {
    struct Case {
        std::uint32_t offered;
        std::uint32_t agreed;
    };
    // An offer of 5 comes back as 2, while offers of 2 and 1 are kept as they are.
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

// A record whose sType is wrong, and a null record, are both refused. The version field stays 5
// and the lookup field stays null, which shows nothing was written.
TEST(Negotiation, RefusesAWrongRecordWithoutWritingIt) {
    NegotiateLayerInterface negotiate{};
    negotiate.sType = kNegotiateUninitialized;
    negotiate.loaderLayerInterfaceVersion = 5;
    EXPECT_EQ(negotiateLoaderLayerInterfaceVersion(&negotiate), VK_ERROR_INITIALIZATION_FAILED);
    EXPECT_EQ(negotiate.loaderLayerInterfaceVersion, 5u);
    EXPECT_EQ(negotiate.pfnGetInstanceProcAddr, nullptr);
    EXPECT_EQ(negotiateLoaderLayerInterfaceVersion(nullptr), VK_ERROR_INITIALIZATION_FAILED);
}

// Each name in the main group must resolve to a hook. Lookup is exact and case-sensitive:
// lower-case, extra-suffix, wrong-case-suffix and empty names all miss, as do names that are not
// in the table.
TEST(NameTable, AnswersEveryRowOfTheFirstGroupAndNothingElse) {
    const std::vector<const char*> rows = hookNames(HookGroup::main);
    ASSERT_FALSE(rows.empty());
    for (const char* name : rows)
        EXPECT_NE(findHook(name), nullptr) << name;
    // A name in two rows would leave the later one unreachable.
    std::vector<std::string> names(rows.begin(), rows.end());
    for (const char* name : hookNames(HookGroup::depthTracking))
        names.emplace_back(name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    for (const char* name : {"vkcreateinstance", "vkCreateInstanceX", "vkQueueSubmit2khr", "",
                             "vkEnumerateInstanceExtensionProperties", "vkCmdDraw"})
        EXPECT_EQ(findHook(name), nullptr) << name;
    EXPECT_EQ(findHook(nullptr), nullptr);
}

// The core name and its KHR alias share one row and one function, which is the layer's
// vkGetPhysicalDeviceProperties2. Submit2 and Submit2KHR are separate rows with separate
// functions.
TEST(NameTable, TwoNamesOfOneRowShareTheFunction) {
    EXPECT_EQ(findHook("vkGetPhysicalDeviceProperties2"),
              findHook("vkGetPhysicalDeviceProperties2KHR"));
    EXPECT_EQ(findHook("vkGetPhysicalDeviceProperties2"), asVoid(&vkGetPhysicalDeviceProperties2));
    EXPECT_NE(findHook("vkQueueSubmit2"), findHook("vkQueueSubmit2KHR"));
}

// findHook consults the depth group only when tracking is on, so every depth row misses here.
TEST(NameTable, DepthRowsStayWithTheNextLayerWhileTrackingIsOff) {
    // The test environment leaves KESTRELUNE_DEPTH unset.
    const std::vector<const char*> rows = hookNames(HookGroup::depthTracking);
    ASSERT_FALSE(rows.empty());
    for (const char* name : rows)
        EXPECT_EQ(findHook(name), nullptr) << name;
}

// Without a registered instance, only table names are answered, and
// vkEnumerateInstanceExtensionProperties is not among them.
TEST(InstanceLookup, AnswersTableNamesForAnyInstanceAndNothingElseForUnknownOnes) {
    EXPECT_EQ(vkGetInstanceProcAddr(VK_NULL_HANDLE, "vkCreateInstance"), asVoid(&vkCreateInstance));
    EXPECT_EQ(vkGetInstanceProcAddr(VK_NULL_HANDLE, "vkEnumerateInstanceExtensionProperties"),
              nullptr);
    EXPECT_EQ(vkGetInstanceProcAddr(VK_NULL_HANDLE, "vkGetInstanceProcAddr"),
              asVoid(&vkGetInstanceProcAddr));
    EXPECT_EQ(vkGetInstanceProcAddr(VK_NULL_HANDLE, "vkGetDeviceProcAddr"),
              asVoid(&vkGetDeviceProcAddr));

    // This object looks dispatchable but was never registered with the layer, so there is no next
    // layer to ask.
    test::FakeObject stranger{&stranger, 0};
    auto unknown = reinterpret_cast<VkInstance>(&stranger);
    EXPECT_EQ(vkGetInstanceProcAddr(unknown, "vkQueueSubmit"), asVoid(&vkQueueSubmit));
    EXPECT_EQ(vkGetInstanceProcAddr(unknown, "vkFakeInstanceCommand"), nullptr);
    EXPECT_EQ(vkGetInstanceProcAddr(unknown, nullptr), nullptr);
}

// clearCalls drops the creation traffic, so only the lookups below are recorded. The lower-case
// name is asked twice, so it appears twice in the call list.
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

// At device level, vkCreateDevice comes from the next layer: it is non-null but is not the layer's
// function. vkCreateInstance is not answered at device level at all.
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

    // For an unregistered device, table names are still answered, but a depth row, which would
    // need the next layer, gets null.
    test::FakeObject stranger{&stranger, 0};
    auto unknown = reinterpret_cast<VkDevice>(&stranger);
    EXPECT_EQ(vkGetDeviceProcAddr(unknown, "vkCreateImage"), nullptr);
    EXPECT_EQ(vkGetDeviceProcAddr(unknown, "vkQueueSubmit"), asVoid(&vkQueueSubmit));

    vkDestroyDevice(device, nullptr);
    vkDestroyInstance(instance, nullptr);
}

// What a game enables, and a command that must be answered within it.
struct Enabling {
    // The command that is looked up.
    const char* name;
    std::vector<const char*> extensions;         // enabled on a Vulkan 1.0 instance or device
    std::uint32_t version = VK_API_VERSION_1_0;  // or a version that has the command
};

// A game's instance of `version` with `extensions`, made through the layer.
VkInstance gameInstance(FakeNextLayer& fake, std::uint32_t version,
                        const std::vector<const char*>& extensions) {
    // The caller's extension vector must outlive the create call, since only its data pointer is
    // stored in the create info.
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = version;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    return test::createInstanceThroughLayer(fake, info);
}

// The device is made on the first GPU the fake reports for the instance.
VkDevice gameDevice(FakeNextLayer& fake, VkInstance instance,
                    const std::vector<const char*>& extensions) {
    VkDeviceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    return test::createDeviceThroughLayer(fake, fake.physicalDevicesOf(instance).front(), info);
}

// A bare 1.0 device still gets the layer's hooks for core 1.0 commands. Each case's command is
// null on that device, and is answered only by a device whose instance has the case's version or
// whose device enables its extensions.
TEST(DeviceLookup, AnswersACommandOnlyWhereTheGameEnabledItsVersionOrExtension) {
    const std::vector<Enabling> cases{
        {"vkCreateSwapchainKHR", {"VK_KHR_swapchain"}},
        {"vkDestroySwapchainKHR", {"VK_KHR_swapchain"}},
        {"vkQueuePresentKHR", {"VK_KHR_swapchain"}},
        {"vkGetSwapchainImagesKHR", {"VK_KHR_swapchain"}},
        {"vkAcquireNextImageKHR", {"VK_KHR_swapchain"}},
        {"vkAcquireNextImage2KHR", {"VK_KHR_swapchain", "VK_KHR_device_group"}},
        {"vkGetDeviceQueue2", {}, VK_API_VERSION_1_1},
        {"vkGetSwapchainStatusKHR", {"VK_KHR_shared_presentable_image"}},
        {"vkWaitForPresentKHR", {"VK_KHR_present_wait"}},
        {"vkWaitForPresent2KHR", {"VK_KHR_present_wait2"}},
        {"vkSetSwapchainPresentTimingQueueSizeEXT", {"VK_EXT_present_timing"}},
        {"vkGetSwapchainTimingPropertiesEXT", {"VK_EXT_present_timing"}},
        {"vkGetSwapchainTimeDomainPropertiesEXT", {"VK_EXT_present_timing"}},
        {"vkGetPastPresentationTimingEXT", {"VK_EXT_present_timing"}},
        {"vkGetRefreshCycleDurationGOOGLE", {"VK_GOOGLE_display_timing"}},
        {"vkGetPastPresentationTimingGOOGLE", {"VK_GOOGLE_display_timing"}},
        {"vkGetSwapchainCounterEXT", {"VK_EXT_display_control"}},
        {"vkReleaseSwapchainImagesEXT", {"VK_EXT_swapchain_maintenance1"}},
        {"vkSetHdrMetadataEXT", {"VK_EXT_hdr_metadata"}},
        {"vkQueueSubmit2", {"VK_KHR_synchronization2"}},
        {"vkQueueSubmit2", {}, VK_API_VERSION_1_3},
        {"vkQueueSubmit2KHR", {"VK_KHR_synchronization2"}},
        {"vkQueueSubmit2KHR", {}, VK_API_VERSION_1_3},
    };
    // One fake serves every case and keeps the bare instance and device alive throughout.
    FakeNextLayer fake;
    VkInstance bareInstance = gameInstance(fake, VK_API_VERSION_1_0, {});
    VkDevice bare = gameDevice(fake, bareInstance, {});
    ASSERT_NE(bare, VK_NULL_HANDLE);
    for (const char* name : {"vkDestroyDevice", "vkGetDeviceQueue", "vkQueueSubmit",
                             "vkQueueWaitIdle", "vkQueueBindSparse"})
        EXPECT_EQ(vkGetDeviceProcAddr(bare, name), findHook(name)) << name;

    for (const Enabling& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vkGetDeviceProcAddr(bare, c.name), nullptr);
        // An instance-level lookup answers what any of its GPUs may offer.
        EXPECT_EQ(vkGetInstanceProcAddr(bareInstance, c.name), findHook(c.name));

        // The case's version goes on the instance and its extensions go on the device, which
        // matches where each kind of requirement is checked.
        VkInstance instance = gameInstance(fake, c.version, {});
        VkDevice device = gameDevice(fake, instance, c.extensions);
        ASSERT_NE(device, VK_NULL_HANDLE);
        EXPECT_NE(vkGetDeviceProcAddr(device, c.name), nullptr);
        EXPECT_EQ(vkGetDeviceProcAddr(device, c.name), findHook(c.name));
        vkDestroyDevice(device, nullptr);
        vkDestroyInstance(instance, nullptr);
    }
    // Half of a two-part requirement is not enough.
    VkDevice swapchainOnly = gameDevice(fake, bareInstance, {"VK_KHR_swapchain"});
    EXPECT_EQ(vkGetDeviceProcAddr(swapchainOnly, "vkAcquireNextImage2KHR"), nullptr);
    vkDestroyDevice(swapchainOnly, nullptr);
    vkDestroyDevice(bare, nullptr);
    vkDestroyInstance(bareInstance, nullptr);
}

// Instance-level commands follow the same rule as device commands: null on a bare 1.0 instance,
// and the layer's hook once the case's version or instance extensions are enabled.
TEST(InstanceLookup, AnswersAnInstanceCommandOnlyWhereTheGameEnabledIt) {
    const std::vector<Enabling> cases{
        {"vkGetPhysicalDeviceSurfaceCapabilitiesKHR", {"VK_KHR_surface"}},
        {"vkDestroySurfaceKHR", {"VK_KHR_surface"}},
        {"vkCreateXcbSurfaceKHR", {"VK_KHR_surface", "VK_KHR_xcb_surface"}},
        {"vkCreateXlibSurfaceKHR", {"VK_KHR_surface", "VK_KHR_xlib_surface"}},
        {"vkCreateWaylandSurfaceKHR", {"VK_KHR_surface", "VK_KHR_wayland_surface"}},
        {"vkGetPhysicalDeviceSurfaceCapabilities2KHR",
         {"VK_KHR_surface", "VK_KHR_get_surface_capabilities2"}},
        {"vkGetPhysicalDeviceProperties2", {"VK_KHR_get_physical_device_properties2"}},
        {"vkGetPhysicalDeviceProperties2KHR", {"VK_KHR_get_physical_device_properties2"}},
        {"vkGetPhysicalDeviceProperties2", {}, VK_API_VERSION_1_1},
    };
    FakeNextLayer fake;
    VkInstance bare = gameInstance(fake, VK_API_VERSION_1_0, {});
    for (const char* name :
         {"vkDestroyInstance", "vkCreateDevice", "vkGetPhysicalDeviceProperties"})
        EXPECT_EQ(vkGetInstanceProcAddr(bare, name), findHook(name)) << name;
    for (const Enabling& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vkGetInstanceProcAddr(bare, c.name), nullptr);
        VkInstance instance = gameInstance(fake, c.version, c.extensions);
        EXPECT_NE(vkGetInstanceProcAddr(instance, c.name), nullptr);
        EXPECT_EQ(vkGetInstanceProcAddr(instance, c.name), findHook(c.name));
        vkDestroyInstance(instance, nullptr);
    }
    // The layer adds the second surface-capabilities extension for itself;
    // the game, which did not ask for it, is not handed its command.
    VkInstance surfaceOnly = gameInstance(fake, VK_API_VERSION_1_3, {"VK_KHR_surface"});
    EXPECT_EQ(vkGetInstanceProcAddr(surfaceOnly, "vkGetPhysicalDeviceSurfaceCapabilities2KHR"),
              nullptr);
    vkDestroyInstance(surfaceOnly, nullptr);
    vkDestroyInstance(bare, nullptr);
}

}  // namespace
}  // namespace kestrelune::layer
