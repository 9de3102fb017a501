// The engine's device on lavapipe, in normal and compatibility mode.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "common/env.h"
#include "engine/environment_writes.h"
#include "engine/motion.h"
#include "engine/vk_struct.h"
#include "tests/engine/env_writes.h"
#include "tests/engine/lavapipe.h"
#include "tests/support/test_env.h"

namespace quorvane::motion {
namespace {

using kestrelune::envSetEvenEmpty;
using kestrelune::envValueEvenEmpty;
using kestrelune::test::ScopedEnv;

// Builds options that name lavapipe by its UUID and give the layer's disable variable, so
// construction sets that variable while it runs and then removes or restores it, as
// DisableVariableRestoredOnEveryPath and LeavingTheEnvironmentWritesNothing check.
DeviceOptions lavapipeOptions() {
    DeviceOptions options;
    options.gpu = test::lavapipe().uuid;
    quorvane::motion::allowEnvironmentWrites();
    options.disableLayerEnv = "DISABLE_KESTRELUNE";
    return options;
}

// Builds a Device and destroys it again at the end of the try block, returning the text of any
// std::exception the constructor throws and an empty string when construction succeeds; the tests
// compare this text or check it for emptiness.
std::string constructionError(const DeviceOptions& options) {
    try {
        Device device(options);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Runs each test once per mode: the parameter false is normal mode and true is compatibility mode.
class DeviceModeTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (test::lavapipe().uuid.empty()) GTEST_SKIP() << "lavapipe is not installed";
    }
    bool compat() const { return GetParam(); }
    // Compatibility mode needs QUORVANE_MOTION_COMPAT to be present, so an empty value is enough;
    // normal mode removes the variable entirely rather than giving it another value.
    std::optional<std::string> compatValue() const {
        return compat() ? std::optional<std::string>("") : std::nullopt;
    }
};

TEST_P(DeviceModeTest, CreatedByUuid) {
    // The mode variable must be in place before the Device is constructed, since the mode is fixed
    // there and shows up as device.compat.
    ScopedEnv mode("QUORVANE_MOTION_COMPAT", compatValue());
    Device device(lavapipeOptions());
    EXPECT_EQ(device.gpuName, test::lavapipe().name);
    EXPECT_EQ(uuidHex(device.deviceUuid), test::lavapipe().uuid);
    EXPECT_EQ(device.compat, compat());
    // Compatibility mode caps both the instance and the device at Vulkan 1.2, translates
    // synchronization2 through the fallback entry points and leaves null descriptors off; normal
    // mode uses the core functions instead.
    if (compat()) {
        EXPECT_EQ(device.instanceApiVersion, VK_MAKE_API_VERSION(0, 1, 2, 0));
        EXPECT_EQ(device.apiVersion, VK_MAKE_API_VERSION(0, 1, 2, 0));
        EXPECT_EQ(device.sync2Mode, Sync2Mode::Translated);
        EXPECT_FALSE(device.nullDescriptors);
        EXPECT_EQ(device.vkQueueSubmit2, &queueSubmit2Fallback);
        EXPECT_EQ(device.vkCmdPipelineBarrier2, &cmdPipelineBarrier2Fallback);
        EXPECT_EQ(device.vkCmdWriteTimestamp2, &cmdWriteTimestamp2Fallback);
    } else {
        // Mesa 22.3 and newer report Vulkan 1.3 on lavapipe.
        EXPECT_EQ(VK_API_VERSION_MINOR(device.apiVersion), 3u);
        EXPECT_EQ(device.sync2Mode, Sync2Mode::Core);
        EXPECT_TRUE(device.nullDescriptors);
        EXPECT_NE(device.vkQueueSubmit2, &queueSubmit2Fallback);
    }
    EXPECT_GT(device.timestampPeriod, 0.0f);
    EXPECT_GE(device.minUniformAlignment, 16u);
    EXPECT_NE(device.queue, VK_NULL_HANDLE);
    // No presentation was requested, so canPresent is false and the present queue family stays the
    // compute queue family.
    EXPECT_EQ(device.presentQueueFamily, device.queueFamily);
    EXPECT_FALSE(device.canPresent);
    EXPECT_NE(device.sampler, VK_NULL_HANDLE);
    // lavapipe offers memory fd export, which is enabled when offered.
    EXPECT_NE(device.vkGetMemoryFdKHR, nullptr);
    // Semaphore fd export stays absent because needExternalFd is not set, and lavapipe lacks
    // VK_KHR_external_semaphore_fd, as RequirementFailuresNameTheGpu shows.
    EXPECT_EQ(device.vkGetSemaphoreFdKHR, nullptr);
}

TEST_P(DeviceModeTest, NinePipelinesWithTheirBindings) {
    ScopedEnv mode("QUORVANE_MOTION_COMPAT", compatValue());
    Device device(lavapipeOptions());
    // Exactly nine pipelines exist; each pipelineTable entry must be found by name with non-null
    // handles and one binding per declared kind, numbered by position, so the third kind gets
    // index 2.
    ASSERT_EQ(device.pipelines.size(), 9u);
    for (const PipelineEntry& entry : pipelineTable()) {
        auto it = device.pipelines.find(std::string(entry.name));
        ASSERT_NE(it, device.pipelines.end()) << entry.name;
        const ComputePipeline& p = it->second;
        EXPECT_NE(p.pipeline, VK_NULL_HANDLE);
        EXPECT_NE(p.layout, VK_NULL_HANDLE);
        EXPECT_NE(p.setLayout, VK_NULL_HANDLE);
        ASSERT_EQ(p.bindings.size(), entry.kinds.size()) << entry.name;
        for (size_t i = 0; i < entry.kinds.size(); ++i) {
            EXPECT_EQ(p.bindings[i].kind, entry.kinds[i]);
            EXPECT_EQ(p.bindings[i].index, static_cast<int32_t>(i));
        }
    }
    // Checks one pipeline's binding count against a fixed number rather than against the table the
    // loop compares with.
    EXPECT_EQ(device.pipelines.at("flow.interp").bindings.size(), 12u);
}

TEST_P(DeviceModeTest, ConsumedSignalAndOneShot) {
    ScopedEnv mode("QUORVANE_MOTION_COMPAT", compatValue());
    Device device(lavapipeOptions());
    // A timeline semaphore starting at zero, because signalConsumed and the counter query both
    // work on timeline values.
    auto type = vkStruct<VkSemaphoreTypeCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO);
    type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    auto info = vkStruct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &type);
    VkSemaphore semaphore = VK_NULL_HANDLE;
    check(device.vkCreateSemaphore(device.device, &info, nullptr, &semaphore), "semaphore");
    // signalConsumed(semaphore, n) leaves the counter at n + 1: frame 0 gives 1, and frame 6 gives
    // 7.
    device.signalConsumed(semaphore, 0);
    uint64_t value = 0;
    device.vkGetSemaphoreCounterValue(device.device, semaphore, &value);
    EXPECT_EQ(value, 1u);
    device.signalConsumed(semaphore, 6);
    device.vkGetSemaphoreCounterValue(device.device, semaphore, &value);
    EXPECT_EQ(value, 7u);
    // A frame the consumer is already past moves nothing backwards.
    device.signalConsumed(semaphore, 2);
    device.signalConsumed(semaphore, 6);
    device.vkGetSemaphoreCounterValue(device.device, semaphore, &value);
    EXPECT_EQ(value, 7u);
    device.vkDestroySemaphore(device.device, semaphore, nullptr);

    auto poolInfo = vkStruct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    poolInfo.queueFamilyIndex = device.queueFamily;
    VkCommandPool pool = VK_NULL_HANDLE;
    check(device.vkCreateCommandPool(device.device, &poolInfo, nullptr, &pool), "pool");
    // The pool must belong to the device's queue family; destroying the pool also frees the
    // command buffer that beginOneShot returned.
    EXPECT_NE(device.beginOneShot(pool), VK_NULL_HANDLE);
    device.vkDestroyCommandPool(device.device, pool, nullptr);
}

// Instantiates every DeviceModeTest for false and then true, and names the cases Normal and Compat
// instead of numbering them.
INSTANTIATE_TEST_SUITE_P(Modes, DeviceModeTest, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Compat" : "Normal"; });

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (test::lavapipe().uuid.empty()) GTEST_SKIP() << "lavapipe is not installed";
    }
    // This member is constructed before SetUp runs and removes QUORVANE_MOTION_COMPAT, so each
    // DeviceTest runs in normal mode unless the test overrides it, as DevicesOnSeveralThreads
    // does.
    ScopedEnv noCompat{"QUORVANE_MOTION_COMPAT", std::nullopt};
};

TEST_F(DeviceTest, RequirementFailuresNameTheGpu) {
    const std::string name = test::lavapipe().name;
    DeviceOptions fd = lavapipeOptions();
    fd.needExternalFd = true;
    // Requiring external fd support on lavapipe fails, and the error starts with the GPU's name
    // followed by the missing extension.
    EXPECT_EQ(constructionError(fd), name + " lacks VK_KHR_external_semaphore_fd");

    // The default choice never takes a CPU implementation, and lavapipe is one.
    DeviceOptions bare;
    // With no UUID given, the default rule from ChoiceTable applies, and it rejects lavapipe
    // because lavapipe is a CPU implementation.
    EXPECT_EQ(constructionError(bare), "no GPU with Vulkan 1.2 or newer found");

    // UUID matching is case sensitive, so an upper-cased UUID names no GPU; construction warns on
    // stderr and falls back to the default rule, which fails as above.
    DeviceOptions upper = lavapipeOptions();
    for (char& c : upper.gpu)
        c = static_cast<char>(std::toupper(c));
    ::testing::internal::CaptureStderr();
    const std::string error = constructionError(upper);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, "no GPU with Vulkan 1.2 or newer found");
    EXPECT_NE(
        err.find("kestrelune: GPU " + upper.gpu + " not found, using the first suitable GPU\n"),
        std::string::npos)
        << err;
}

TEST_F(DeviceTest, HostMemoryImportAndPresenting) {
    DeviceOptions options = lavapipeOptions();
    options.needHostMemory = true;
    options.present = true;
    // needHostMemory and present turn on host pointer import and the swapchain and XCB surface
    // entry points; presentation then uses the compute queue itself.
    Device device(options);
    EXPECT_TRUE(device.hostMemoryImport);
    EXPECT_NE(device.vkGetMemoryHostPointerPropertiesEXT, nullptr);
    EXPECT_TRUE(device.canPresent);
    EXPECT_FALSE(device.presentTiming);  // lavapipe has no present timing
    EXPECT_EQ(device.presentQueue, device.queue);
    EXPECT_NE(device.vkCreateSwapchainKHR, nullptr);
    EXPECT_NE(device.vkCreateXcbSurfaceKHR, nullptr);
    EXPECT_NE(device.vkGetPhysicalDeviceSurfaceSupportKHR, nullptr);
}

TEST_F(DeviceTest, DisableVariableRestoredOnEveryPath) {
    struct Row {
        std::optional<std::string> before;
        bool fail;
    };
    // Each starting state of the disable variable, absent or "0", is paired with one successful
    // construction and one failing one (needExternalFd), and in all four cases the variable ends
    // as it began.
    const Row rows[] = {{std::nullopt, false}, {"0", false}, {std::nullopt, true}, {"0", true}};
    for (const Row& row : rows) {
        ScopedEnv start("DISABLE_KESTRELUNE", row.before);
        DeviceOptions options = lavapipeOptions();
        options.needExternalFd = row.fail;
        EXPECT_EQ(constructionError(options).empty(), !row.fail);
        EXPECT_EQ(envValueEvenEmpty("DISABLE_KESTRELUNE"), row.before);
    }
    // Without a variable name the environment is left alone.
    ScopedEnv start("DISABLE_KESTRELUNE", std::nullopt);
    DeviceOptions options = lavapipeOptions();
    options.disableLayerEnv.clear();
    EXPECT_EQ(constructionError(options), "");
    EXPECT_FALSE(envSetEvenEmpty("DISABLE_KESTRELUNE"));
}

TEST_F(DeviceTest, LeavingTheEnvironmentWritesNothing) {
    // Inside a game, other threads may read the environment at any moment.
    ScopedEnv start("DISABLE_KESTRELUNE", std::nullopt);
    DeviceOptions options = lavapipeOptions();
    // The count is read after ScopedEnv and lavapipeOptions have run, so their own writes are not
    // counted.
    uint64_t before = test::environmentWrites();
    EXPECT_EQ(constructionError(options), "");
    EXPECT_EQ(test::environmentWrites() - before, 2u);  // the tool's way: set, then removed

    // With an empty name, neither the successful nor the failing construction writes anything;
    // before is taken once and compared after both.
    options.disableLayerEnv.clear();  // as the layer builds it
    before = test::environmentWrites();
    EXPECT_EQ(constructionError(options), "");
    options.needExternalFd = true;  // and on the failure path
    EXPECT_NE(constructionError(options), "");
    EXPECT_EQ(test::environmentWrites(), before);
    EXPECT_FALSE(envSetEvenEmpty("DISABLE_KESTRELUNE"));
}

TEST_F(DeviceTest, DestroyTwiceReleasesOnce) {
    Device device(lavapipeOptions());
    // destroy releases everything, resets the handles to null and empties pipelines, so the second
    // call and the destructor find nothing left to release.
    device.destroy();
    EXPECT_EQ(device.device, VK_NULL_HANDLE);
    EXPECT_EQ(device.instance, VK_NULL_HANDLE);
    EXPECT_EQ(device.sampler, VK_NULL_HANDLE);
    EXPECT_TRUE(device.pipelines.empty());
    device.destroy();  // and the destructor runs it a third time
}

TEST_F(DeviceTest, MemoryTypes) {
    Device device(lavapipeOptions());
    // A mask with one bit per memory type, so that every type is allowed: with 3 types it is (1 <<
    // 3) - 1 = 7.
    const uint32_t all = (1u << device.memoryProperties.memoryTypeCount) - 1;
    // Returns the index of a type inside the mask whose flags include the requested property.
    const uint32_t local = device.findMemoryType(all, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    EXPECT_TRUE(device.memoryProperties.memoryTypes[local].propertyFlags &
                VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    try {
        // An empty mask allows no type at all, so findMemoryType throws runtime_error instead of
        // returning an index.
        device.findMemoryType(0, 0);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no suitable memory type");
    }
}

TEST_F(DeviceTest, DevicesOnSeveralThreads) {
    // Translated devices built side by side share the process-wide classic
    // functions without racing on them.
    // Only the classic functions are shared here: the disable variable is
    // process environment, which constructions must not change side by side
    // (the layer builds its devices one at a time), so it is left alone.
    ScopedEnv mode("QUORVANE_MOTION_COMPAT", "1");
    DeviceOptions options = lavapipeOptions();
    options.disableLayerEnv.clear();
    // Each thread writes only its own unique_ptr slot and only reads the shared options, and every
    // thread is joined before any device is checked.
    std::vector<std::unique_ptr<Device>> devices(3);
    std::vector<std::thread> threads;
    for (auto& d : devices)
        threads.emplace_back([&d, &options] { d = std::make_unique<Device>(options); });
    for (auto& t : threads)
        t.join();
    for (auto& d : devices)
        EXPECT_EQ(d->sync2Mode, Sync2Mode::Translated);
}

}  // namespace
}  // namespace quorvane::motion
