// Instance creation through the layer: the added surface extension and its
// retry, registration of physical devices, the engine's own instance, and
// the GPU identity reported through the three property queries.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "layer/command_table.h"
#include "layer/device_entry.h"
#include "layer/instance.h"
#include "layer/instance_api.h"
#include "layer/registries.h"
#include "tests/support/fake_next_layer.h"
#include "tests/support/layer_test_util.h"

namespace kestrelune::layer {
namespace {

using test::FakeNextLayer;

// The surface-capabilities extension that the layer adds to a game's instance request when the
// game asks for surfaces.
const char* kCaps2 = "VK_KHR_get_surface_capabilities2";

// Finds the layer's record for an instance by its dispatch key while holding registryMutex(). It
// returns nullptr when the instance was never registered or has already been destroyed. The record
// stays owned by the registry map, so the pointer is only good until that instance is destroyed.
InstanceRecord* recordOf(VkInstance instance) {
    std::lock_guard lock(registryMutex());
    auto& map = registries().instances;
    auto it = map.find(dispatchKey(instance));
    return it == map.end() ? nullptr : it->second.get();
}

// A game's instance request enabling `extensions`.
template <std::size_t N>
VkInstanceCreateInfo requestWith(const char* (&extensions)[N]) {
    // The request points straight at the caller's array, so that array must outlive the create
    // call. N comes from the array's own type, so the count always matches the list.
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.enabledExtensionCount = static_cast<std::uint32_t>(N);
    info.ppEnabledExtensionNames = extensions;
    return info;
}

// The game lists "VK_KHR_surface" at API 1.1. The next layer receives that name followed by kCaps2
// and nothing else, while gameList still holds its single original entry, so the layer extended a
// copy. hasSurfaceCapabilities2 then records that the added extension was accepted.
TEST(CreateInstance, AddsTheSurfaceCapabilitiesExtensionToACopyOfTheGamesList) {
    FakeNextLayer fake;
    const char* gameList[] = {"VK_KHR_surface"};
    VkInstanceCreateInfo info = requestWith(gameList);
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = VK_API_VERSION_1_1;
    info.pApplicationInfo = &app;
    VkInstance instance = test::createInstanceThroughLayer(fake, info);
    ASSERT_NE(instance, VK_NULL_HANDLE);
    ASSERT_EQ(fake.instanceRequests.size(), 1u);
    EXPECT_EQ(fake.instanceRequests[0].extensions,
              (std::vector<std::string>{"VK_KHR_surface", kCaps2}));
    EXPECT_STREQ(gameList[0], "VK_KHR_surface");
    EXPECT_TRUE(recordOf(instance)->hasSurfaceCapabilities2);
    vkDestroyInstance(instance, nullptr);
}

// A Vulkan 1.0 game gets the external capabilities a frame-sharing device
// needs beside it; each refusal drops one group, and only the game's own
// request decides what the layer answers for the game.
TEST(CreateInstance, AVulkan10GameGetsTheExternalCapabilitiesOrFallsBackGroupByGroup) {
    const std::string props2 = "VK_KHR_get_physical_device_properties2";
    const std::string memCaps = "VK_KHR_external_memory_capabilities";
    const std::string semCaps = "VK_KHR_external_semaphore_capabilities";
    struct Case {
        const char* name;
        std::set<std::string> refused;  // a request naming any of these fails
        std::vector<std::string> created;
        bool externalCapabilities;
        bool caps2;
    };
    // Each case drives the fake through its refusal set. With nothing refused, all five names go
    // down at once. Refusing semCaps fails the first request, and the next one, without the
    // external group, succeeds with two names. Refusing kCaps2 fails both the first and the second
    // request, so the game's one-name list is what finally gets created. Only the last request is
    // compared with created.
    const std::vector<Case> cases{
        {"all accepted", {}, {"VK_KHR_surface", kCaps2, props2, memCaps, semCaps}, true, true},
        {"external refused", {semCaps}, {"VK_KHR_surface", kCaps2}, false, true},
        {"surface capabilities refused", {kCaps2}, {"VK_KHR_surface"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeNextLayer fake;
        // The lambda captures c by reference and lives only as long as this iteration's fake.
        fake.instanceResult = [&](const test::InstanceRequest& request) {
            for (const auto& name : request.extensions)
                if (c.refused.count(name)) return VK_ERROR_EXTENSION_NOT_PRESENT;
            return VK_SUCCESS;
        };
        const char* gameList[] = {"VK_KHR_surface"};
        VkInstanceCreateInfo info = requestWith(gameList);
        VkInstance instance = test::createInstanceThroughLayer(fake, info);
        ASSERT_NE(instance, VK_NULL_HANDLE);
        EXPECT_EQ(fake.instanceRequests.back().extensions, c.created);
        const InstanceRecord* record = recordOf(instance);
        EXPECT_EQ(record->api.externalCapabilities, c.externalCapabilities);
        EXPECT_EQ(record->hasSurfaceCapabilities2, c.caps2);
        // The game enabled none of the added extensions itself.
        EXPECT_FALSE(record->enabled.has(props2.c_str()));
        vkDestroyInstance(instance, nullptr);
    }
}

// instanceAdditions takes the API version and a predicate saying whether the game already enabled
// a name. At 1.0, with kCaps2 and properties2 already enabled, the surface group is empty and the
// external group holds just the two capability extensions. At 1.2, with nothing enabled, the
// surface group has one name and no external group is added.
TEST(InstanceAdditions, NamesTheGameEnabledItselfAreNotAddedAgain) {
    auto enabledOnly = [](std::set<std::string> names) {
        // The set is copied into the returned lambda, so the predicate outlives the temporary
        // argument.
        return [names](const char* name) { return names.count(name) != 0; };
    };
    InstanceAdditions a = instanceAdditions(
        VK_API_VERSION_1_0, enabledOnly({kCaps2, "VK_KHR_get_physical_device_properties2"}));
    EXPECT_TRUE(a.surface.empty());
    EXPECT_EQ(
        std::vector<std::string>(a.externalCapabilities.begin(), a.externalCapabilities.end()),
        (std::vector<std::string>{"VK_KHR_external_memory_capabilities",
                                  "VK_KHR_external_semaphore_capabilities"}));
    InstanceAdditions b = instanceAdditions(VK_API_VERSION_1_2, enabledOnly({}));
    EXPECT_EQ(b.surface.size(), 1u);
    EXPECT_TRUE(b.externalCapabilities.empty());
}

// kCaps2 is refused here. That fails the request carrying both groups, then the one carrying the
// surface group alone. The third request is compared with chain.info() itself, so the final retry
// forwards the game's original create info rather than a rebuilt copy.
TEST(CreateInstance, RetriesWithTheGamesOwnRequestWhenTheExtensionIsRefused) {
    FakeNextLayer fake;
    fake.instanceResult = [](const test::InstanceRequest& request) {
        for (const auto& name : request.extensions)
            if (name == kCaps2) return VK_ERROR_EXTENSION_NOT_PRESENT;
        return VK_SUCCESS;
    };
    const char* gameList[] = {"VK_KHR_surface"};
    VkInstanceCreateInfo info = requestWith(gameList);
    test::InstanceChain chain(info, fake);
    VkInstance instance = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateInstance(chain.info(), nullptr, &instance), VK_SUCCESS);
    // With and without the external capabilities, then the game's own.
    ASSERT_EQ(fake.instanceRequests.size(), 3u);
    EXPECT_EQ(fake.instanceRequests[2].info, chain.info());  // exactly what the game asked
    EXPECT_FALSE(recordOf(instance)->hasSurfaceCapabilities2);
    vkDestroyInstance(instance, nullptr);
}

// The game already lists kCaps2, so nothing is added. A failure, here VK_ERROR_LAYER_NOT_PRESENT,
// comes back unchanged after a single request made with the game's own info.
TEST(CreateInstance, AGameThatEnablesTheExtensionItselfIsNeitherChangedNorRetried) {
    FakeNextLayer fake;
    fake.instanceResult = [](const test::InstanceRequest&) { return VK_ERROR_LAYER_NOT_PRESENT; };
    const char* gameList[] = {kCaps2};
    VkInstanceCreateInfo info = requestWith(gameList);
    test::InstanceChain chain(info, fake);
    VkInstance instance = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateInstance(chain.info(), nullptr, &instance), VK_ERROR_LAYER_NOT_PRESENT);
    ASSERT_EQ(fake.instanceRequests.size(), 1u);
    EXPECT_EQ(fake.instanceRequests[0].info, chain.info());
}

// No surface extension is requested and there is no application info, so the request goes down
// once and untouched. Even the external group is not added, although a missing pApplicationInfo
// means API 1.0.
TEST(CreateInstance, AProgramWithoutSurfacesGetsNoSurfaceExtensionAdded) {
    FakeNextLayer fake;
    const char* gameList[] = {"VK_KHR_get_physical_device_properties2"};
    VkInstanceCreateInfo info = requestWith(gameList);
    test::InstanceChain chain(info, fake);
    VkInstance instance = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateInstance(chain.info(), nullptr, &instance), VK_SUCCESS);
    ASSERT_EQ(fake.instanceRequests.size(), 1u);
    EXPECT_EQ(fake.instanceRequests[0].info, chain.info());
    EXPECT_FALSE(recordOf(instance)->hasSurfaceCapabilities2);
    vkDestroyInstance(instance, nullptr);
}

// This create info has no loader link in its pNext chain, so there is no next layer to reach. The
// layer returns VK_ERROR_INITIALIZATION_FAILED and calls nothing.
TEST(CreateInstance, WithoutTheLoaderLinkNothingIsCreated) {
    FakeNextLayer fake;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    VkInstance instance = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateInstance(&info, nullptr, &instance), VK_ERROR_INITIALIZATION_FAILED);
    EXPECT_TRUE(fake.calls().empty());
}

// The fake's proc-address lookup returns null for vkCreateInstance, and the layer reports that as
// VK_ERROR_EXTENSION_NOT_PRESENT.
TEST(CreateInstance, AMissingNextCreateFunctionIsReportedNotCalled) {
    FakeNextLayer fake;
    fake.missing = {"vkCreateInstance"};
    VkResult result = VK_SUCCESS;
    test::createInstanceThroughLayer(fake, VK_API_VERSION_1_3, &result);
    EXPECT_EQ(result, VK_ERROR_EXTENSION_NOT_PRESENT);
}

// An exception thrown below the layer becomes VK_ERROR_INITIALIZATION_FAILED at the C entry point
// instead of escaping it. The captured stderr, covering two failed creations, must equal one
// message line.
TEST(CreateInstance, AnExceptionBelowTheLayerBecomesAResult) {
    FakeNextLayer fake;
    fake.instanceResult = [](const test::InstanceRequest&) -> VkResult {
        throw std::runtime_error("boom");
    };
    VkResult result = VK_SUCCESS;
    testing::internal::CaptureStderr();
    test::createInstanceThroughLayer(fake, VK_API_VERSION_1_3, &result);
    test::createInstanceThroughLayer(fake, VK_API_VERSION_1_3, &result);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, VK_ERROR_INITIALIZATION_FAILED);
    EXPECT_EQ(err, "kestrelune: vkCreateInstance failed: boom\n");  // logged once
}

// Two instances are made with two GPUs each. Destroying the first forwards exactly one
// vkDestroyInstance and unregisters only that instance's GPUs; the second's GPUs still map to the
// second record.
TEST(DestroyInstance, RemovesOnlyItsOwnPhysicalDevicesAndForwards) {
    FakeNextLayer fake;
    fake.physicalDevicesPerInstance = 2;
    VkInstance first = test::createInstanceThroughLayer(fake);
    VkInstance second = test::createInstanceThroughLayer(fake);
    auto firstGpus = fake.physicalDevicesOf(first);
    auto secondGpus = fake.physicalDevicesOf(second);
    for (auto gpu : firstGpus)
        EXPECT_EQ(findInstanceOfPhysicalDevice(gpu), recordOf(first));
    fake.clearCalls();
    vkDestroyInstance(first, nullptr);
    EXPECT_EQ(fake.calls(), std::vector<std::string>{"vkDestroyInstance"});
    for (auto gpu : firstGpus)
        EXPECT_EQ(findInstanceOfPhysicalDevice(gpu), nullptr);
    for (auto gpu : secondGpus)
        EXPECT_EQ(findInstanceOfPhysicalDevice(gpu), recordOf(second));
    vkDestroyInstance(second, nullptr);
}

// Neither an unregistered handle nor VK_NULL_HANDLE has a record, and neither call reaches the
// next layer.
TEST(DestroyInstance, AnUnknownInstanceIsNotForwarded) {
    FakeNextLayer fake;
    test::FakeObject stranger{&stranger, 0};
    vkDestroyInstance(reinterpret_cast<VkInstance>(&stranger), nullptr);
    vkDestroyInstance(VK_NULL_HANDLE, nullptr);
    EXPECT_TRUE(fake.calls().empty());
}

// The profile asks for a GPU override. Even so, the instance named by both the frame-generation
// application name and the "Kestrelune" engine name is forwarded with its own info and prints
// nothing. It is marked engineInstance and gets no gpuOverride.
TEST(EngineInstance, IsPassedThroughUntouchedWhateverTheProfileSays) {
    FakeNextLayer fake;
    // The profile is written before creation, since that is when the layer reads it. removeConfig
    // below undoes it before the game instance is made.
    test::writeConfig("[defaults]\nreport_gpu = \"10de:2484\"\n");
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "Kestrelune frame generation";
    app.pEngineName = "Kestrelune";
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    test::InstanceChain chain(info, fake);
    VkInstance instance = VK_NULL_HANDLE;
    testing::internal::CaptureStderr();
    ASSERT_EQ(vkCreateInstance(chain.info(), nullptr, &instance), VK_SUCCESS);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(fake.instanceRequests.at(0).info, chain.info());
    EXPECT_TRUE(recordOf(instance)->engineInstance);
    EXPECT_FALSE(recordOf(instance)->gpuOverride);

    // Its devices are created exactly as it asks.
    VkDeviceCreateInfo deviceInfo{};
    deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    test::DeviceChain deviceChain(deviceInfo, fake);
    VkDevice device = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateDevice(fake.physicalDevicesOf(instance).front(), deviceChain.info(), nullptr,
                             &device),
              VK_SUCCESS);
    ASSERT_EQ(fake.deviceRequests.size(), 1u);
    // The device request is compared by pointer with the engine's own create info, so nothing was
    // added to it.
    EXPECT_EQ(fake.deviceRequests[0].info, deviceChain.info());
    vkDestroyDevice(device, nullptr);
    vkDestroyInstance(instance, nullptr);
    test::removeConfig();

    // One of the two names alone is a game's.
    app.pEngineName = "Unreal";
    // Only pEngineName changed and the application name still matches, yet the instance counts as
    // a game's.
    VkInstance game = test::createInstanceThroughLayer(fake, info);
    EXPECT_FALSE(recordOf(game)->engineInstance);
    vkDestroyInstance(game, nullptr);
}

// One report_gpu value and what all three property queries should then show. name is what the log
// line must contain; run also takes a separate shown value, for the case where the field truncates
// the name.
struct ReportCase {
    const char* value;
    bool overridden;
    std::uint32_t vendor;
    std::uint32_t device;
    std::string name;
};

TEST(GpuReporting, ReportGpuValuesThroughAllThreePropertyQueries) {
    const std::string longName(300, 'x');
    // "10de:2484" picks up the known name for that ID, and hex is read in either case
    // ("10DE:1C03"). A third part replaces the name and may itself contain colons, while an empty
    // third part falls back to the known name. An unknown device ID is accepted only with a name
    // ("10de:9999:Custom"). "10de:9999" alone, "0:2484", a missing device ID and an empty value
    // all leave the real GPU.
    const ReportCase cases[] = {
        {"10de:2484", true, 0x10de, 0x2484, "NVIDIA GeForce RTX 3070"},
        {"10DE:1C03", true, 0x10de, 0x1c03, "NVIDIA GeForce GTX 1060 6GB"},
        {"10de:2484:My Card: Ti", true, 0x10de, 0x2484, "My Card: Ti"},
        {"10de:2484:", true, 0x10de, 0x2484, "NVIDIA GeForce RTX 3070"},
        {"10de:9999:Custom", true, 0x10de, 0x9999, "Custom"},
        {"10de:9999", false, 0, 0, ""},
        {"0:2484", false, 0, 0, ""},
        {"10de", false, 0, 0, ""},
        {"", false, 0, 0, ""},
    };
    FakeNextLayer fake;
    // run writes the profile and creates an instance. It then reads properties through
    // vkGetPhysicalDeviceProperties and through the 2 and 2KHR commands fetched with
    // vkGetInstanceProcAddr, so each hooked path is exercised.
    auto run = [&](const std::string& value, bool overridden, std::uint32_t vendor,
                   std::uint32_t deviceId, const std::string& name, const std::string& shown) {
        SCOPED_TRACE("report_gpu = " + value);
        test::writeConfig("[defaults]\nreport_gpu = \"" + value + "\"\n");
        testing::internal::CaptureStderr();
        VkInstance instance = test::createInstanceThroughLayer(fake);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_NE(instance, VK_NULL_HANDLE);
        VkPhysicalDevice gpu = fake.physicalDevicesOf(instance).front();

        VkPhysicalDeviceProperties one{};
        vkGetPhysicalDeviceProperties(gpu, &one);
        VkPhysicalDeviceDriverProperties driver{};
        driver.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES;
        VkPhysicalDeviceProperties2 two{};
        two.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
        // Chaining driver properties checks that the pNext chain still reaches the next layer:
        // driverName keeps the fake's "fake driver".
        two.pNext = &driver;
        auto getTwo = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties2>(
            vkGetInstanceProcAddr(instance, "vkGetPhysicalDeviceProperties2"));
        getTwo(gpu, &two);
        VkPhysicalDeviceProperties2 twoKhr{};
        twoKhr.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
        auto getTwoKhr = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties2>(
            vkGetInstanceProcAddr(instance, "vkGetPhysicalDeviceProperties2KHR"));
        getTwoKhr(gpu, &twoKhr);

        for (const VkPhysicalDeviceProperties* p : {&one, &two.properties, &twoKhr.properties}) {
            // Without an override the fake's own 0x10005, 7 and "Fake GPU" come through.
            // driverVersion 42 and maxImageDimension2D 4096 hold in every case, so only the
            // vendor, device ID and name are ever rewritten.
            EXPECT_EQ(p->vendorID, overridden ? vendor : 0x10005u);
            EXPECT_EQ(p->deviceID, overridden ? deviceId : 7u);
            EXPECT_STREQ(p->deviceName, overridden ? shown.c_str() : "Fake GPU");
            EXPECT_EQ(p->driverVersion, 42u);  // the rest stays real
            EXPECT_EQ(p->limits.maxImageDimension2D, 4096u);
        }
        EXPECT_STREQ(driver.driverName, "fake driver");
        if (overridden) {
            char line[1024];
            // The expected text starts at ": ", leaving whatever prefix the log puts before it
            // unchecked.
            std::snprintf(line, sizeof line, ": reporting the GPU as %s (%04x:%04x)\n",
                          name.c_str(), vendor, deviceId);
            EXPECT_NE(err.find(line), std::string::npos) << err;
        } else {
            EXPECT_EQ(err.find("reporting the GPU"), std::string::npos) << err;
        }
        vkDestroyInstance(instance, nullptr);
    };
    for (const ReportCase& c : cases)
        run(c.value, c.overridden, c.vendor, c.device, c.name, c.name);
    // A name longer than the field is cut to 255 characters.
    run("10de:2484:" + longName, true, 0x10de, 0x2484, longName, longName.substr(0, 255));
    test::removeConfig();
}

TEST(GpuReporting, AnUnreadableConfigurationReportsTheRealGpuSilently) {
    FakeNextLayer fake;
    // The missing closing bracket makes the profile unreadable. The layer then neither overrides
    // nor prints, and the real name comes through.
    test::writeConfig("[defaults\nreport_gpu = \"10de:2484\"\n");
    testing::internal::CaptureStderr();
    VkInstance instance = test::createInstanceThroughLayer(fake);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(fake.physicalDevicesOf(instance).front(), &properties);
    EXPECT_STREQ(properties.deviceName, "Fake GPU");
    vkDestroyInstance(instance, nullptr);
    test::removeConfig();
}

// For a physical device the layer never registered, neither query touches the output or calls the
// next layer, so the preset IDs 77 and 78 survive.
TEST(GpuReporting, AnUnknownPhysicalDeviceLeavesTheOutputAlone) {
    FakeNextLayer fake;
    test::FakeObject stranger{&stranger, 0};
    VkPhysicalDeviceProperties properties{};
    properties.deviceID = 77;
    vkGetPhysicalDeviceProperties(reinterpret_cast<VkPhysicalDevice>(&stranger), &properties);
    EXPECT_EQ(properties.deviceID, 77u);
    VkPhysicalDeviceProperties2 two{};
    two.properties.deviceID = 78;
    vkGetPhysicalDeviceProperties2(reinterpret_cast<VkPhysicalDevice>(&stranger), &two);
    EXPECT_EQ(two.properties.deviceID, 78u);
    EXPECT_TRUE(fake.calls().empty());
}

// A 1.0 instance without the extension gets no properties2 pointer. With the extension enabled,
// the layer asks the next layer for the KHR name exactly once and never for the core name; the
// "gipa:" entries are the fake's recorded proc-address lookups.
TEST(GpuReporting, AVulkan10InstanceUsesTheExtensionQueryOnlyWhenEnabled) {
    FakeNextLayer fake;
    VkInstance plain = test::createInstanceThroughLayer(fake, VK_API_VERSION_1_0);
    EXPECT_EQ(recordOf(plain)->vkGetPhysicalDeviceProperties2, nullptr);
    vkDestroyInstance(plain, nullptr);

    const char* extensions[] = {"VK_KHR_get_physical_device_properties2"};
    VkInstanceCreateInfo info = requestWith(extensions);
    fake.clearCalls();
    VkInstance withExtension = test::createInstanceThroughLayer(fake, info);
    EXPECT_NE(recordOf(withExtension)->vkGetPhysicalDeviceProperties2, nullptr);
    auto calls = fake.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "gipa:vkGetPhysicalDeviceProperties2"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "gipa:vkGetPhysicalDeviceProperties2KHR"), 1);
    vkDestroyInstance(withExtension, nullptr);
}

TEST(DeviceId, QueryableWhereTheInstanceOrThePhysicalDeviceAllowsIt) {
    struct Case {
        std::uint32_t instanceVersion;
        bool properties2;
        bool externalCapabilities;
        std::uint32_t deviceVersion;
        bool queryable;
    };
    const Case cases[] = {
        {VK_API_VERSION_1_1, false, false, VK_API_VERSION_1_0, true},
        {VK_API_VERSION_1_3, false, false, VK_API_VERSION_1_3, true},
        // A physical device's own version rules its queries.
        {VK_API_VERSION_1_0, true, false, VK_API_VERSION_1_1, true},
        {VK_API_VERSION_1_0, true, false, VK_API_VERSION_1_3, true},
        {VK_API_VERSION_1_0, true, true, VK_API_VERSION_1_0, true},
        {VK_API_VERSION_1_0, true, false, VK_API_VERSION_1_0, false},
        // Without properties2 there is no query to chain it into.
        {VK_API_VERSION_1_0, false, true, VK_API_VERSION_1_3, false},
    };
    for (const Case& c : cases) {
        InstanceApi api;
        api.version = c.instanceVersion;
        api.properties2Extension = c.properties2;
        api.externalCapabilities = c.externalCapabilities;
        // The streamed fields identify which case failed.
        EXPECT_EQ(deviceIdQueryable(api, c.deviceVersion), c.queryable)
            << c.instanceVersion << " " << c.properties2 << c.externalCapabilities << " "
            << c.deviceVersion;
    }
}

}  // namespace
}  // namespace kestrelune::layer
