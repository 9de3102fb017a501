// Device creation through the layer: the extension plan and its fallbacks,
// the game's own structures left untouched, the GameDevice, and teardown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "layer/device_chain.h"
#include "layer/device_entry.h"
#include "layer/exit_cleanup.h"
#include "layer/instance.h"
#include "layer/registries.h"
#include "tests/support/fake_next_layer.h"

namespace kestrelune::layer {
namespace {

using test::DeviceRequest;
using test::FakeNextLayer;

// Thin wrapper over findDevice; callers dereference the result without a null check, so it is only
// used on devices whose creation succeeded.
DeviceRecord* recordOf(VkDevice device) {
    return findDevice(device);
}

// Exact string match by linear search. It serves both extension lists and the fake's recorded call
// names.
bool has(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// Counts how often a structure type appears in a recorded pNext chain. The tests use it to require
// each record exactly once, or not at all.
int count(const std::vector<VkStructureType>& chain, VkStructureType type) {
    return static_cast<int>(std::count(chain.begin(), chain.end(), type));
}

// A create info with only sType set: no extensions, no queues and no pNext. It is a headless
// request, since VK_KHR_swapchain is absent, and each test adds what it needs.
VkDeviceCreateInfo plainRequest() {
    VkDeviceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    return info;
}

// One instance with the fake below it, destroyed at the end of the test.
struct DeviceFixture : ::testing::Test {
    // The layer below: it records every device request and call the layer forwards, and its
    // deviceResult decides how each request ends.
    FakeNextLayer fake;
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice gpu = VK_NULL_HANDLE;
    // Every device created through create() is destroyed in TearDown. A test that destroys its own
    // device must clear this so it is not destroyed twice.
    std::vector<VkDevice> devices;

    // Uses the first physical device the fake enumerates. Clearing the calls afterwards leaves
    // later call checks with only what device creation did. A failed ASSERT here returns only from
    // this helper, not from the test.
    void makeInstance(std::uint32_t apiVersion = VK_API_VERSION_1_3) {
        instance = test::createInstanceThroughLayer(fake, apiVersion);
        ASSERT_NE(instance, VK_NULL_HANDLE);
        gpu = fake.physicalDevicesOf(instance).front();
        fake.clearCalls();
    }
    // Only non-null handles are tracked for teardown. Passing a result pointer lets a test see why
    // creation failed.
    VkDevice create(const VkDeviceCreateInfo& info, VkResult* result = nullptr) {
        VkDevice device = test::createDeviceThroughLayer(fake, gpu, info, result);
        if (device) devices.push_back(device);
        return device;
    }
    // Devices go before the instance, because Vulkan requires every device of an instance to be
    // destroyed first.
    void TearDown() override {
        for (VkDevice device : devices)
            vkDestroyDevice(device, nullptr);
        if (instance) vkDestroyInstance(instance, nullptr);
    }
};

TEST_F(DeviceFixture, AFullyCapableDeviceGetsEverythingInTheFirstRequest) {
    makeInstance();
    const char* gameExtensions[] = {"VK_KHR_swapchain", "VK_KHR_external_memory_fd"};
    VkDeviceCreateInfo info = plainRequest();
    info.enabledExtensionCount = 2;
    info.ppEnabledExtensionNames = gameExtensions;
    VkDevice device = create(info);
    ASSERT_NE(device, VK_NULL_HANDLE);
    // One request means nothing was refused and no fallback ran.
    ASSERT_EQ(fake.deviceRequests.size(), 1u);
    const DeviceRequest& request = fake.deviceRequests[0];
    // The game's two names keep their place and order at the front, and the layer appends the
    // rest. VK_KHR_external_memory_fd, already named by the game, is not added again.
    EXPECT_EQ(request.extensions,
              (std::vector<std::string>{"VK_KHR_swapchain", "VK_KHR_external_memory_fd",
                                        "VK_KHR_external_semaphore_fd", "VK_KHR_timeline_semaphore",
                                        "VK_EXT_external_memory_host", "VK_EXT_present_timing",
                                        "VK_KHR_present_id2", "VK_KHR_calibrated_timestamps"}));
    // The plan's records lead the chain: present timing, present id 2, timelines.
    ASSERT_GE(request.chain.size(), 3u);
    EXPECT_EQ(request.chain[0], VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_TIMING_FEATURES_EXT);
    EXPECT_EQ(request.chain[1], VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_2_FEATURES_KHR);
    EXPECT_EQ(request.chain[2], VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES);
    EXPECT_TRUE(request.timelineRequested && request.presentTimingRequested &&
                request.presentId2Requested);

    // The layer's per-device view of what the game's device can do, read straight from the
    // registry.
    const GameDevice& game = *recordOf(device)->gameDevice;
    EXPECT_TRUE(game.canShareFrames);
    EXPECT_TRUE(game.hostMemoryImport);
    EXPECT_TRUE(game.presentTiming);
    EXPECT_NE(game.vkGetPastPresentationTimingEXT, nullptr);
    // The loader-data callback is the one the test chain hands the layer through the loader
    // records.
    EXPECT_EQ(game.setDeviceLoaderData, &test::fakeSetDeviceLoaderData);
    // Only the first and last of the 16 UUID bytes are checked.
    EXPECT_EQ(game.deviceUUID[0], 1);
    EXPECT_EQ(game.deviceUUID[15], 16);
}

// The first request carries present timing and is refused; the second, without it, succeeds.
TEST_F(DeviceFixture, RefusedPresentTimingIsRetriedWithoutIt) {
    makeInstance();
    // Refuses any request that names present timing, whatever else it asks for.
    fake.deviceResult = [](const DeviceRequest& request) {
        return has(request.extensions, "VK_EXT_present_timing") ? VK_ERROR_FEATURE_NOT_PRESENT
                                                                : VK_SUCCESS;
    };
    const char* gameExtensions[] = {"VK_KHR_swapchain"};
    VkDeviceCreateInfo info = plainRequest();
    info.enabledExtensionCount = 1;
    info.ppEnabledExtensionNames = gameExtensions;
    VkDevice device = create(info);
    ASSERT_NE(device, VK_NULL_HANDLE);
    // Exactly two requests: the full plan, then the plan without presentation.
    ASSERT_EQ(fake.deviceRequests.size(), 2u);
    const DeviceRequest& second = fake.deviceRequests[1];
    // VK_KHR_present_id2 is dropped together with present timing, while frame sharing stays in the
    // plan.
    EXPECT_FALSE(has(second.extensions, "VK_KHR_present_id2"));
    EXPECT_TRUE(has(second.extensions, "VK_KHR_external_semaphore_fd"));
    EXPECT_EQ(count(second.chain, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_TIMING_FEATURES_EXT),
              0);
    // Each attempt starts from the link that follows the layer, although the
    // layer below advanced it during the first.
    EXPECT_EQ(fake.deviceRequests[0].linkSeen, fake.deviceRequests[1].linkSeen);
    // The device still shares frames, but with present timing off its timing entry point is left
    // null.
    const GameDevice& game = *recordOf(device)->gameDevice;
    EXPECT_TRUE(game.canShareFrames);
    EXPECT_FALSE(game.presentTiming);
    EXPECT_EQ(game.vkGetPastPresentationTimingEXT, nullptr);
}

// With present timing not offered, the first plan already lacks it. So there is no
// presentation-less retry, and the first failure goes straight to the game's own request. Here
// attempt 1 returns EXTENSION_NOT_PRESENT and attempt 2 succeeds.
TEST_F(DeviceFixture, WithoutPresentTimingOnOfferAFailureFallsBackToTheGamesRequest) {
    makeInstance();
    fake.deviceExtensions.erase(std::remove(fake.deviceExtensions.begin(),
                                            fake.deviceExtensions.end(), "VK_EXT_present_timing"),
                                fake.deviceExtensions.end());
    int attempts = 0;
    fake.deviceResult = [&](const DeviceRequest&) {
        return ++attempts == 1 ? VK_ERROR_EXTENSION_NOT_PRESENT : VK_SUCCESS;
    };
    // Wraps the game's info in loader link records so the test can compare pointers: chain.info()
    // is the game's own info and chain.below its link.
    test::DeviceChain chain(plainRequest(), fake);
    VkDevice device = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateDevice(gpu, chain.info(), nullptr, &device), VK_SUCCESS);
    devices.push_back(device);
    ASSERT_EQ(fake.deviceRequests.size(), 2u);
    EXPECT_FALSE(has(fake.deviceRequests[0].extensions, "VK_EXT_present_timing"));
    // The fallback passes the game's create info pointer itself, not a copy.
    EXPECT_EQ(fake.deviceRequests[1].info, chain.info());
    EXPECT_EQ(fake.deviceRequests[1].linkSeen, &chain.below);
    const GameDevice& game = *recordOf(device)->gameDevice;
    // A device made from the game's request gets no frame sharing, host-memory import or present
    // timing.
    EXPECT_FALSE(game.canShareFrames || game.hostMemoryImport || game.presentTiming);
}

// Attempts 1 and 2 return FEATURE_NOT_PRESENT and attempt 3 returns OUT_OF_DEVICE_MEMORY. That
// last error, from the game's own request, is what the caller sees.
TEST_F(DeviceFixture, EveryRequestRefusedReturnsTheLastErrorAndRegistersNothing) {
    makeInstance();
    int attempts = 0;
    fake.deviceResult = [&](const DeviceRequest&) {
        return ++attempts == 3 ? VK_ERROR_OUT_OF_DEVICE_MEMORY : VK_ERROR_FEATURE_NOT_PRESENT;
    };
    const char* gameExtensions[] = {"VK_KHR_swapchain"};
    VkDeviceCreateInfo info = plainRequest();
    info.enabledExtensionCount = 1;
    info.ppEnabledExtensionNames = gameExtensions;
    VkResult result = VK_SUCCESS;
    // A null handle keeps devices empty, so TearDown has nothing to destroy.
    EXPECT_EQ(create(info, &result), VK_NULL_HANDLE);
    EXPECT_EQ(result, VK_ERROR_OUT_OF_DEVICE_MEMORY);
    // Three attempts: full plan, plan without presentation, then the game's request. There is no
    // fourth.
    EXPECT_EQ(attempts, 3);
}

// plainRequest names no swapchain extension, so the device is headless, and every attempt is
// refused.
TEST_F(DeviceFixture, AHeadlessDeviceIsNeverAskedForPresentTiming) {
    makeInstance();
    fake.deviceResult = [](const DeviceRequest&) { return VK_ERROR_FEATURE_NOT_PRESENT; };
    EXPECT_EQ(create(plainRequest()), VK_NULL_HANDLE);
    // The plan without presentation, then the game's own request: no retry.
    ASSERT_EQ(fake.deviceRequests.size(), 2u);
    const DeviceRequest& first = fake.deviceRequests[0];
    // Frame sharing is still planned for a headless device; only the presentation extensions are
    // left out.
    EXPECT_TRUE(has(first.extensions, "VK_KHR_external_semaphore_fd"));
    for (const char* name :
         {"VK_EXT_present_timing", "VK_KHR_present_id2", "VK_KHR_calibrated_timestamps"})
        EXPECT_FALSE(has(first.extensions, name)) << name;
    EXPECT_FALSE(first.presentTimingRequested || first.presentId2Requested);
}

// One device configuration and whether the layer should build a sharing plan for it.
struct PlanCase {
    // Label shown through SCOPED_TRACE when a case fails.
    const char* name;
    std::vector<std::string> lacking;  // extensions the device does not offer
    // Whether the fake reports the timeline semaphore feature as supported.
    bool timelineFeature;
    // API version the fake's physical device reports.
    std::uint32_t deviceApi;
    // True when frame sharing is expected; false means the game's request must pass unchanged.
    bool usable;
};

TEST_F(DeviceFixture, ADeviceThatCannotShareFramesGetsTheGamesRequestUnchanged) {
    makeInstance();
    // The two last cases differ only in device version: timeline semaphores are core from Vulkan
    // 1.2, so a 1.3 device needs no extension for them, while a 1.1 device does.
    const PlanCase cases[] = {
        {"no semaphore sharing", {"VK_KHR_external_semaphore_fd"}, true, VK_API_VERSION_1_3, false},
        {"no memory sharing", {"VK_KHR_external_memory_fd"}, true, VK_API_VERSION_1_3, false},
        {"no timeline feature", {}, false, VK_API_VERSION_1_3, false},
        {"1.1 device without the timeline extension",
         {"VK_KHR_timeline_semaphore"},
         true,
         VK_API_VERSION_1_1,
         false},
        {"1.3 device without the timeline extension",
         {"VK_KHR_timeline_semaphore"},
         true,
         VK_API_VERSION_1_3,
         true},
    };
    // The fixture's single fake is reused, so each iteration resets the state the previous one
    // changed.
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the requests makes index 0 this case's request.
        fake.deviceRequests.clear();
        // Restores the full extension list before removing this case's missing ones.
        fake.deviceExtensions = FakeNextLayer::everyExtension();
        for (const auto& name : c.lacking)
            fake.deviceExtensions.erase(
                std::remove(fake.deviceExtensions.begin(), fake.deviceExtensions.end(), name),
                fake.deviceExtensions.end());
        fake.timelineFeature = c.timelineFeature;
        fake.deviceApiVersion = c.deviceApi;
        test::DeviceChain chain(plainRequest(), fake);
        VkDevice device = VK_NULL_HANDLE;
        ASSERT_EQ(vkCreateDevice(gpu, chain.info(), nullptr, &device), VK_SUCCESS);
        devices.push_back(device);
        // Every case succeeds at the first request, whether or not a plan was made.
        ASSERT_EQ(fake.deviceRequests.size(), 1u);
        // Unusable devices get the game's info pointer itself; usable ones get the layer's rebuilt
        // info.
        EXPECT_EQ(fake.deviceRequests[0].info == chain.info(), !c.usable);
        EXPECT_EQ(recordOf(device)->gameDevice->canShareFrames, c.usable);
        // On a usable 1.3 device timelines come from core, so the extension is not named.
        if (c.usable) {
            EXPECT_FALSE(has(fake.deviceRequests[0].extensions, "VK_KHR_timeline_semaphore"));
        }
    }
}

TEST_F(DeviceFixture, TheGamesStructuresAreNeverWritten) {
    makeInstance();
    // A chain the way games build it: features2 first, then Vulkan 1.1 and
    // 1.2 features (timelines off), then more; the game also names a device
    // extension the layer adds.
    VkPhysicalDeviceVulkan13Features v13{};
    // The chain built here runs timing, features2, 1.1, 1.2, 1.3, in that order; the 1.2 record
    // leaves timelineSemaphore off.
    v13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
    v13.synchronization2 = VK_TRUE;
    VkPhysicalDeviceVulkan12Features v12{};
    v12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    v12.pNext = &v13;
    v12.bufferDeviceAddress = VK_TRUE;
    VkPhysicalDeviceVulkan11Features v11{};
    v11.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES;
    v11.pNext = &v12;
    VkPhysicalDeviceFeatures2 features{};
    features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    features.pNext = &v11;
    features.features.samplerAnisotropy = VK_TRUE;
    VkPhysicalDevicePresentTimingFeaturesEXT timing{};
    timing.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_TIMING_FEATURES_EXT;
    timing.pNext = &features;
    const char* gameExtensions[] = {"VK_KHR_external_semaphore_fd", "VK_KHR_swapchain"};
    VkDeviceCreateInfo info = plainRequest();
    info.pNext = &timing;
    info.enabledExtensionCount = 2;
    info.ppEnabledExtensionNames = gameExtensions;
    // Byte snapshots taken before creation, to show afterwards that not a single field or pNext
    // changed.
    const auto before12 = v12;
    const auto beforeTiming = timing;
    const auto beforeFeatures = features;

    VkDevice device = create(info);
    ASSERT_NE(device, VK_NULL_HANDLE);
    const DeviceRequest& request = fake.deviceRequests.at(0);

    // Any write the layer made to turn timelines on, or to relink a node, would show up as a byte
    // difference here.
    EXPECT_EQ(std::memcmp(&v12, &before12, sizeof v12), 0);
    EXPECT_EQ(std::memcmp(&timing, &beforeTiming, sizeof timing), 0);
    EXPECT_EQ(std::memcmp(&features, &beforeFeatures, sizeof features), 0);
    // The game's extension count and array are read, never rewritten.
    EXPECT_EQ(info.enabledExtensionCount, 2u);
    EXPECT_STREQ(gameExtensions[0], "VK_KHR_external_semaphore_fd");

    // The request still asks for what the game asked, plus timelines and
    // present timing, each record type once, and the game's nodes in front
    // of the 1.2 record were copied rather than relinked.
    EXPECT_TRUE(request.timelineRequested);
    EXPECT_TRUE(request.presentTimingRequested);
    // Each record type appears once, so the layer neither duplicated the game's records nor added
    // its own where the game already had one. The loader record is counted twice because
    // DeviceChain, by default, adds both a link record and a loader-data callback record.
    for (VkStructureType type :
         {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES,
          VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_TIMING_FEATURES_EXT,
          VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_2_FEATURES_KHR,
          VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO,
          VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES})
        EXPECT_EQ(count(request.chain, type),
                  type == VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO ? 2 : 1)
            << type;
    // No separate timeline record is added: Vulkan forbids it next to a Vulkan 1.2 features
    // record, which carries the same field.
    EXPECT_EQ(count(request.chain, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES),
              0);
    // True when the layer below received this exact node address, meaning the node was not copied.
    auto passed = [&](const void* node) {
        return std::find(request.nodes.begin(), request.nodes.end(), node) != request.nodes.end();
    };
    // The 1.2 record was edited and features2 lies in front of it, so both reached the layer below
    // only as copies.
    EXPECT_FALSE(passed(&v12));
    EXPECT_FALSE(passed(&features));
    EXPECT_TRUE(passed(&v13));  // behind the last changed record: passed as it is
    // The game already names this extension, so the plan does not add it a second time.
    EXPECT_EQ(std::count(request.extensions.begin(), request.extensions.end(),
                         "VK_KHR_external_semaphore_fd"),
              1);
    // The copies carry the game's own settings.
    EXPECT_TRUE(request.bufferDeviceAddressRequested);
    EXPECT_TRUE(request.samplerAnisotropyRequested);
}

// Copying up to the timeline record would also mean copying a record of a type the layer does not
// know. So the layer makes no plan and forwards the game's info.
TEST_F(DeviceFixture, AnUnknownRecordInFrontOfAFeatureToChangeMeansNoPlan) {
    makeInstance();
    VkPhysicalDeviceTimelineSemaphoreFeatures timeline{};
    timeline.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES;
    VkBaseInStructure unknown{};
    // A structure type the layer does not recognise.
    unknown.sType = static_cast<VkStructureType>(1999999000);
    unknown.pNext = reinterpret_cast<const VkBaseInStructure*>(&timeline);
    VkDeviceCreateInfo info = plainRequest();
    info.pNext = &unknown;
    test::DeviceChain chain(info, fake);
    VkDevice device = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateDevice(gpu, chain.info(), nullptr, &device), VK_SUCCESS);
    devices.push_back(device);
    // The game's info is forwarded as is.
    EXPECT_EQ(fake.deviceRequests.at(0).info, chain.info());
    // The game's timeline record keeps its VK_FALSE.
    EXPECT_FALSE(timeline.timelineSemaphore);
}

// DXVK and VKD3D-Proton put extension records newer than the layer in front
// of a Vulkan 1.2 record that already has timelines on.
TEST_F(DeviceFixture, ATranslationLayersChainIsPassedOnAsItIsAndSharesFrames) {
    // The 1.2 record already has timelines on, so no record needs changing and nothing is copied.
    // Present timing is still requested.
    makeInstance();
    VkPhysicalDeviceVulkan12Features v12{};
    v12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    v12.timelineSemaphore = VK_TRUE;
    VkBaseInStructure unknown{};
    unknown.sType = static_cast<VkStructureType>(1999999000);
    unknown.pNext = reinterpret_cast<const VkBaseInStructure*>(&v12);
    const char* gameExtensions[] = {"VK_KHR_swapchain"};
    VkDeviceCreateInfo info = plainRequest();
    info.pNext = &unknown;
    info.enabledExtensionCount = 1;
    info.ppEnabledExtensionNames = gameExtensions;
    VkDevice device = create(info);
    ASSERT_NE(device, VK_NULL_HANDLE);
    ASSERT_EQ(fake.deviceRequests.size(), 1u);
    const DeviceRequest& request = fake.deviceRequests[0];
    EXPECT_TRUE(request.timelineRequested && request.presentTimingRequested);
    EXPECT_EQ(count(request.chain, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES),
              0);
    auto passed = [&](const void* node) {
        return std::find(request.nodes.begin(), request.nodes.end(), node) != request.nodes.end();
    };
    // Neither the unknown record nor the 1.2 record lies in front of a record to change, so both
    // pass through by address.
    EXPECT_TRUE(passed(&unknown));
    EXPECT_TRUE(passed(&v12));
    EXPECT_TRUE(recordOf(device)->gameDevice->canShareFrames);
}

// A game at API 1.0 that enables the properties2 instance extension.
TEST_F(DeviceFixture, AVulkan10GameGetsThePromotedExtensionsByName) {
    const char* instanceExtensions[] = {"VK_KHR_get_physical_device_properties2", "VK_KHR_surface"};
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = VK_API_VERSION_1_0;
    VkInstanceCreateInfo instanceInfo{};
    instanceInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    instanceInfo.pApplicationInfo = &app;
    instanceInfo.enabledExtensionCount = 2;
    instanceInfo.ppEnabledExtensionNames = instanceExtensions;
    // The instance functions are resolved when the instance is created.
    fake.clearCalls();
    instance = test::createInstanceThroughLayer(fake, instanceInfo);
    gpu = fake.physicalDevicesOf(instance).front();

    VkDevice device = create(plainRequest());
    ASSERT_NE(device, VK_NULL_HANDLE);
    const DeviceRequest& request = fake.deviceRequests.at(0);
    // A 1.0 application cannot use core 1.1 or 1.2 functionality, so each promoted extension the
    // plan depends on is named explicitly.
    for (const char* name : {"VK_KHR_external_memory", "VK_KHR_external_semaphore",
                             "VK_KHR_timeline_semaphore", "VK_KHR_external_memory_fd",
                             "VK_KHR_dedicated_allocation", "VK_KHR_get_memory_requirements2"})
        EXPECT_TRUE(has(request.extensions, name)) << name;
    const auto calls = fake.calls();
    // Features are queried through the extension's KHR-suffixed entry point; the core name is
    // never looked up.
    EXPECT_TRUE(has(calls, "gipa:vkGetPhysicalDeviceFeatures2KHR"));
    EXPECT_FALSE(has(calls, "gipa:vkGetPhysicalDeviceFeatures2"));
    const GameDevice& game = *recordOf(device)->gameDevice;
    EXPECT_TRUE(game.canShareFrames);
    // Timeline functions by their extension names only.
    EXPECT_EQ(reinterpret_cast<PFN_vkVoidFunction>(game.vkWaitSemaphores),
              fake.getDeviceProcAddr()(device, "vkWaitSemaphoresKHR"));
    // The physical device is of Vulkan 1.3, so it answers the UUID through
    // the properties2 extension without the external capabilities.
    EXPECT_EQ(game.deviceUUID[0], 1);
    EXPECT_EQ(game.deviceUUID[15], 16);
}

// At API 1.0 without the properties2 extension, features2 cannot be queried. So there is no plan,
// and the game's request passes through.
TEST_F(DeviceFixture, AVulkan10GameWithoutThePropertiesExtensionGetsNoPlan) {
    makeInstance(VK_API_VERSION_1_0);
    test::DeviceChain chain(plainRequest(), fake);
    VkDevice device = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateDevice(gpu, chain.info(), nullptr, &device), VK_SUCCESS);
    devices.push_back(device);
    EXPECT_EQ(fake.deviceRequests.at(0).info, chain.info());
    EXPECT_FALSE(has(fake.calls(), "vkGetPhysicalDeviceFeatures2"));
}

TEST_F(DeviceFixture, LoaderLinksAndCallbacks) {
    makeInstance();
    // No link: nothing is created.
    VkDeviceCreateInfo info = plainRequest();
    VkDevice device = VK_NULL_HANDLE;
    // Without a loader link record the layer has no next layer to call, so it fails and forwards
    // nothing.
    EXPECT_EQ(vkCreateDevice(gpu, &info, nullptr, &device), VK_ERROR_INITIALIZATION_FAILED);
    EXPECT_TRUE(fake.deviceRequests.empty());
    // No loader-data callback.
    test::DeviceChain chain(info, fake, false);
    ASSERT_EQ(vkCreateDevice(gpu, chain.info(), nullptr, &device), VK_SUCCESS);
    devices.push_back(device);
    EXPECT_EQ(recordOf(device)->gameDevice->setDeviceLoaderData, nullptr);
}

TEST_F(DeviceFixture, APhysicalDeviceNoInstanceEnumeratedGetsTheGamesRequest) {
    makeInstance();
    // A dispatchable object the fake made but no instance enumerated, so the layer holds no
    // instance record for it.
    auto* stranger = reinterpret_cast<VkPhysicalDevice>(fake.newObject(nullptr));
    test::DeviceChain chain(plainRequest(), fake);
    VkDevice device = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateDevice(stranger, chain.info(), nullptr, &device), VK_SUCCESS);
    devices.push_back(device);
    EXPECT_EQ(fake.deviceRequests.at(0).info, chain.info());
    // The layer still finds the next vkCreateDevice, resolving it through the link's instance
    // lookup.
    EXPECT_TRUE(has(fake.calls(), "gipa:vkCreateDevice"));
    DeviceRecord* record = recordOf(device);
    // The device is registered without an instance record, and instance-level entry points such as
    // the memory-properties query stay null.
    EXPECT_EQ(record->instanceRecord, nullptr);
    EXPECT_EQ(record->gameDevice->vkGetPhysicalDeviceMemoryProperties, nullptr);
}

// Teardown: swapchain objects stand in as tokens whose disposers record.
std::vector<std::string>* g_order = nullptr;
template <class T>
Disposer<T> recordingDisposer(void (*destroy)(T*)) {
    Disposer<T> disposer;
    disposer.destroy = destroy;
    disposer.stopAtExit = [](T*) { g_order->push_back("stop"); };
    return disposer;
}
// Bytes whose distinct addresses serve as object pointers for the tokens.
char g_tokens[8];
template <class T>
Owned<T> token(int i, void (*destroy)(T*)) {
    return Owned<T>(reinterpret_cast<T*>(&g_tokens[i]), recordingDisposer<T>(destroy));
}

void addSwapchainObjects(VkDevice device) {
    // The registry is changed only under its mutex. at() throws if the device is not registered.
    std::lock_guard lock(registryMutex());
    DeviceRecord* record = registries().devices.at(dispatchKey(device)).get();
    // Used only as the shared map key for the four objects.
    auto handle = reinterpret_cast<VkSwapchainKHR>(0x10);
    record->remoteSwapchains[handle] =
        token<RemoteSwapchain>(0, [](RemoteSwapchain*) { g_order->push_back("remote"); });
    record->recorders[handle] =
        token<ClipRecorder>(1, [](ClipRecorder*) { g_order->push_back("recorder"); });
    record->upscalers[handle] =
        token<Upscaler>(2, [](Upscaler*) { g_order->push_back("upscaler"); });
    record->generators[handle] =
        token<Generator>(3, [](Generator*) { g_order->push_back("generator"); });
}

// The expected order is generator, upscaler, remote, recorder, and then the forwarded
// vkDestroyDevice.
TEST_F(DeviceFixture, DestroyingADeviceTearsItsSwapchainObjectsDownFirst) {
    makeInstance();
    VkDevice device = create(plainRequest());
    std::vector<std::string> order;
    g_order = &order;
    addSwapchainObjects(device);
    // Cleared so that only calls made by the destroy are appended below.
    fake.clearCalls();
    vkDestroyDevice(device, nullptr);
    // Already destroyed, so TearDown must not destroy it again.
    devices.clear();
    // The forwarded Vulkan calls are appended after the disposer entries.
    for (const auto& call : fake.calls())
        order.push_back(call);
    EXPECT_EQ(order, (std::vector<std::string>{"generator", "upscaler", "remote", "recorder",
                                               "vkDestroyDevice"}));
    // The device's record is gone from the registry.
    EXPECT_EQ(findDevice(device), nullptr);
    // A device destroyed twice, or never made, is not forwarded.
    fake.clearCalls();
    // The handle is no longer registered, so this call reaches nothing below.
    vkDestroyDevice(device, nullptr);
    EXPECT_TRUE(fake.calls().empty());
    // The log vector is local, so the global must not outlive it.
    g_order = nullptr;
}

TEST_F(DeviceFixture, AtExitSwapchainObjectsAreStoppedButNotDestroyed) {
    makeInstance();
    VkDevice device = create(plainRequest());
    std::vector<std::string> order;
    g_order = &order;
    addSwapchainObjects(device);
    fake.clearCalls();
    // Each of the four objects gets stopAtExit and none is destroyed.
    runExitCleanup();
    EXPECT_EQ(order, (std::vector<std::string>{"stop", "stop", "stop", "stop"}));
    // Exit cleanup makes no Vulkan call.
    EXPECT_TRUE(fake.calls().empty());  // no Vulkan call
    order.clear();
    // Destroying the device afterwards runs none of the disposers, so nothing is logged.
    vkDestroyDevice(device, nullptr);
    devices.clear();
    EXPECT_EQ(order, std::vector<std::string>{});
    g_order = nullptr;
}

// The chain runs head, timeline, tail; only the timeline record matches.
TEST(DeviceChainCopy, CopiesOnlyUpToTheLastRecordToChange) {
    VkPhysicalDeviceVulkan13Features tail{};
    tail.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
    VkPhysicalDeviceTimelineSemaphoreFeatures timeline{};
    timeline.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES;
    timeline.pNext = &tail;
    VkPhysicalDeviceFeatures2 head{};
    head.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    head.pNext = &timeline;
    auto isTimeline = [](const VkBaseInStructure& node) {
        return node.sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES;
    };
    // Holds the copied nodes; the returned chain points into it, so it must outlive any use of
    // that chain.
    ChainCopies copies;
    // head and timeline are copied because the timeline record is the last match. The copied
    // timeline's pNext still points at the original tail.
    auto chain = copyChainForEdit(&head, isTimeline, copies);
    ASSERT_TRUE(chain);
    ASSERT_EQ(chain->editable.size(), 1u);
    EXPECT_NE(chain->head, &head);
    auto* first = static_cast<const VkBaseOutStructure*>(chain->head);
    EXPECT_EQ(first->sType, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
    // The copied head links to the copied timeline, which is the only editable node.
    EXPECT_EQ(first->pNext, chain->editable[0]);
    EXPECT_EQ(chain->editable[0]->pNext, reinterpret_cast<VkBaseOutStructure*>(&tail));

    // With no match, nothing is copied: the original head comes back and nothing is editable.
    auto untouched = copyChainForEdit(
        &head, [](const VkBaseInStructure&) { return false; }, copies);
    ASSERT_TRUE(untouched);
    EXPECT_EQ(untouched->head, &head);
    EXPECT_TRUE(untouched->editable.empty());
}

}  // namespace
}  // namespace kestrelune::layer
