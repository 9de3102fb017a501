// The test-only layer that shares timeline semaphores by opaque fd between
// two lavapipe devices of one process, as the frame generation layer and the
// engine will use it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include "engine/device.h"
#include "engine/vk_struct.h"
#include "tests/engine/lavapipe.h"
#include "tests/stand_ins/semaphore_fd_layer/test_gpu.h"
#include "tests/support/run_process.h"
#include "tests/support/test_env.h"

namespace kestrelune::test {
namespace {

using quorvane::motion::vkStruct;

// Vulkan wait timeouts are in nanoseconds, so 2 * kSecond is a two-second bound.
constexpr uint64_t kSecond = 1'000'000'000;

// The directory iterator's own descriptor is counted too. Only differences between two counts
// taken this way are meaningful.
size_t openFdCount() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

bool fdIsOpen(int fd) {
    // F_GETFD returns -1 for a closed descriptor. The tests use this to see whether the layer took
    // ownership.
    return ::fcntl(fd, F_GETFD) != -1;
}

// Every test of this suite runs with the stand-in enabled; the variables are
// set before the loader reads them and before any thread starts.
class StandIn : public ::testing::Test {
protected:
    // Set once for the whole suite, before the first TestGpu makes an instance, and restored in
    // reverse order.
    static void SetUpTestSuite() {
        layerPath_ = std::make_unique<ScopedEnv>("VK_LAYER_PATH", SEMAPHORE_FD_LAYER_DIR);
        layers_ = std::make_unique<ScopedEnv>("VK_INSTANCE_LAYERS", SEMAPHORE_FD_LAYER_NAME);
    }
    static void TearDownTestSuite() {
        layers_.reset();
        layerPath_.reset();
    }

    // A (exporter) and B (importer), with one timeline shared from A to B.
    void share() {
        ASSERT_TRUE(a.device() && b.device());
        // Only the exporter is created with the export request. The importer is an ordinary
        // timeline until importFd turns it into an alias.
        exported = a.timeline(true);
        alias = b.timeline(false);
        int fd = -1;
        ASSERT_EQ(a.exportFd(exported, &fd), VK_SUCCESS);
        ASSERT_EQ(b.importFd(alias, fd), VK_SUCCESS);
        EXPECT_FALSE(fdIsOpen(fd)) << "a successful import owns the descriptor";
    }

    TestGpu a;
    TestGpu b;
    VkSemaphore exported = VK_NULL_HANDLE;
    VkSemaphore alias = VK_NULL_HANDLE;

private:
    static inline std::unique_ptr<ScopedEnv> layerPath_;
    static inline std::unique_ptr<ScopedEnv> layers_;
};

// Exactly one listing is expected, so a duplicated extension entry fails as well.
TEST_F(StandIn, OffersTheExtensionAndSharesOnlyTimelines) {
    ASSERT_TRUE(a.device());
    auto enumerate = reinterpret_cast<PFN_vkEnumerateDeviceExtensionProperties>(
        a.instanceCall("vkEnumerateDeviceExtensionProperties"));
    uint32_t count = 0;
    ASSERT_EQ(enumerate(a.physicalDevice(), nullptr, &count, nullptr), VK_SUCCESS);
    std::vector<VkExtensionProperties> list(count);
    ASSERT_EQ(enumerate(a.physicalDevice(), nullptr, &count, list.data()), VK_SUCCESS);
    size_t found = 0;
    for (const auto& e : list)
        found += std::string(e.extensionName) == "VK_KHR_external_semaphore_fd";
    EXPECT_EQ(found, 1u);

    auto properties = reinterpret_cast<PFN_vkGetPhysicalDeviceExternalSemaphoreProperties>(
        a.instanceCall("vkGetPhysicalDeviceExternalSemaphoreProperties"));
    struct Case {
        VkSemaphoreType type;
        VkExternalSemaphoreHandleTypeFlagBits handle;
        VkExternalSemaphoreFeatureFlags features;
    };
    const VkExternalSemaphoreFeatureFlags both =
        VK_EXTERNAL_SEMAPHORE_FEATURE_EXPORTABLE_BIT | VK_EXTERNAL_SEMAPHORE_FEATURE_IMPORTABLE_BIT;
    // Only a timeline with an opaque fd handle gets both features. A binary semaphore and the sync
    // fd handle type get none.
    for (const Case& c : {
             Case{VK_SEMAPHORE_TYPE_TIMELINE, VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT,
                  both},
             Case{VK_SEMAPHORE_TYPE_BINARY, VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT, 0},
             Case{VK_SEMAPHORE_TYPE_TIMELINE, VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT, 0},
         }) {
        VkSemaphoreTypeCreateInfo type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO, nullptr,
                                       c.type, 0};
        VkPhysicalDeviceExternalSemaphoreInfo info{
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_SEMAPHORE_INFO, &type, c.handle};
        auto out = vkStruct<VkExternalSemaphoreProperties>(
            VK_STRUCTURE_TYPE_EXTERNAL_SEMAPHORE_PROPERTIES);
        properties(a.physicalDevice(), &info, &out);
        EXPECT_EQ(out.externalSemaphoreFeatures, c.features) << c.type << " " << c.handle;
    }
}

// Both forms of queue submission, on either side of the share.
class StandInSubmit : public StandIn, public ::testing::WithParamInterface<bool> {};

TEST_P(StandInSubmit, ExporterQueueSignalReachesImporterHostWait) {
    share();
    // The exporter's queue signals 3 with nothing to wait on. The importer's host wait on the
    // alias must see it through the mirrored timeline.
    ASSERT_EQ(a.submit(GetParam(), VK_NULL_HANDLE, 0, exported, 3), VK_SUCCESS);
    EXPECT_EQ(b.wait(alias, 3, 2 * kSecond), VK_SUCCESS);
    EXPECT_EQ(b.value(alias), 3u);

    // And back: a host signal on the alias is the exporter's.
    ASSERT_EQ(b.signal(alias, 4), VK_SUCCESS);
    EXPECT_EQ(a.value(exported), 4u);
    EXPECT_EQ(a.wait(exported, 4, 0), VK_SUCCESS);
}

TEST_P(StandInSubmit, ImporterQueueWaitReleasedByExporterHostSignal) {
    share();
    const VkSemaphore done = b.timeline(false);
    ASSERT_EQ(b.submit(GetParam(), alias, 5, done, 1), VK_SUCCESS);
    // The sleep gives the queue time to run if the layer ignored the wait. done still at 0 shows
    // that the wait held.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(b.value(done), 0u) << "the queue ran before the exporter reached 5";

    ASSERT_EQ(a.signal(exported, 5), VK_SUCCESS);
    EXPECT_EQ(b.wait(done, 1, 2 * kSecond), VK_SUCCESS);
    b.destroy(done);
}

TEST_P(StandInSubmit, ImporterQueueSignalReachesExporterQueueWait) {
    share();
    const VkSemaphore done = a.timeline(false);
    // A's queue waits for exported to reach 2 before it signals done. Only B's queue signal on the
    // alias can release it.
    ASSERT_EQ(a.submit(GetParam(), exported, 2, done, 1), VK_SUCCESS);
    ASSERT_EQ(b.submit(GetParam(), VK_NULL_HANDLE, 0, alias, 2), VK_SUCCESS);
    EXPECT_EQ(a.wait(done, 1, 2 * kSecond), VK_SUCCESS);
    EXPECT_EQ(a.value(exported), 2u);
    a.destroy(done);
}

// The parameter names the submission call: true becomes Submit2 and false becomes Submit.
INSTANTIATE_TEST_SUITE_P(Forms, StandInSubmit, ::testing::Bool(),
                         [](const auto& param) { return param.param ? "Submit2" : "Submit"; });

TEST_F(StandIn, DestroyingEitherSideCarriesTheLastValueOver) {
    // An alias signalled by its queue and destroyed at once: the value still
    // reaches the exporter, however the host thread's polling falls.
    for (int round = 0; round < 20; ++round) {
        share();
        ASSERT_EQ(b.submit(false, VK_NULL_HANDLE, 0, alias, 7), VK_SUCCESS);
        // The queue has finished its signal before destroy, so any value still missing on the
        // exporter can only be lost by the layer's own handover.
        ASSERT_EQ(b.queueWaitIdle(), VK_SUCCESS);
        b.destroy(alias);
        EXPECT_EQ(a.value(exported), 7u) << "round " << round;
        a.destroy(exported);
    }

    // An exporter destroyed first: the alias keeps its last value as its own.
    share();
    // The exporter is destroyed after its host signal. The alias must then report 9 and accept a
    // further signal of its own.
    ASSERT_EQ(a.signal(exported, 9), VK_SUCCESS);
    a.destroy(exported);
    EXPECT_EQ(b.value(alias), 9u);
    ASSERT_EQ(b.signal(alias, 10), VK_SUCCESS);
    EXPECT_EQ(b.value(alias), 10u);
    b.destroy(alias);
}

TEST_F(StandIn, RefusesUnknownDescriptorsWithoutClosingThem) {
    share();
    const VkSemaphore other = b.timeline(false);
    // The memfd is not registered with the layer, so the import is refused. The descriptor stays
    // open because a failed import does not take ownership.
    const int stranger = ::memfd_create("not-a-semaphore", MFD_CLOEXEC);
    ASSERT_GE(stranger, 0);
    EXPECT_EQ(b.importFd(other, stranger), VK_ERROR_INVALID_EXTERNAL_HANDLE);
    EXPECT_TRUE(fdIsOpen(stranger));
    ::close(stranger);
    EXPECT_EQ(b.importFd(other, -1), VK_ERROR_INVALID_EXTERNAL_HANDLE);

    // A descriptor outlives its exporter only as a stranger.
    int fd = -1;
    ASSERT_EQ(a.exportFd(exported, &fd), VK_SUCCESS);
    a.destroy(exported);
    // Once its exporter is gone, the descriptor no longer names a registered timeline. It is
    // treated like any other unknown file.
    EXPECT_EQ(b.importFd(other, fd), VK_ERROR_INVALID_EXTERNAL_HANDLE);
    EXPECT_TRUE(fdIsOpen(fd));
    ::close(fd);

    // A semaphore created without the export request has nothing to hand out.
    const VkSemaphore plain = a.timeline(false);
    // plain was created without the export request, so export is refused. fd keeps its closed
    // value and is not used again.
    EXPECT_EQ(a.exportFd(plain, &fd), VK_ERROR_INVALID_EXTERNAL_HANDLE);
    a.destroy(plain);
    b.destroy(other);
    b.destroy(alias);
}

TEST_F(StandIn, LeaksNoDescriptor) {
    ASSERT_TRUE(a.device() && b.device());
    // The baseline is taken after both devices exist, so only descriptors added by sharing can
    // change the count.
    const size_t before = openFdCount();
    for (int round = 0; round < 3; ++round) {
        share();
        int spare = -1;
        // A second export per round checks that extra exported descriptors are independent and
        // closable by the caller.
        ASSERT_EQ(a.exportFd(exported, &spare), VK_SUCCESS);
        ::close(spare);
        ASSERT_EQ(b.submit(true, VK_NULL_HANDLE, 0, alias, 1), VK_SUCCESS);
        ASSERT_EQ(a.wait(exported, 1, 2 * kSecond), VK_SUCCESS);
        b.destroy(alias);
        a.destroy(exported);
    }
    EXPECT_EQ(openFdCount(), before);
}

TEST_F(StandIn, AWaitThatNeverEndsBecomesDeviceLost) {
    share();
    const auto start = std::chrono::steady_clock::now();
    // The queue waits for the alias to reach 100, which nothing signals. Only the layer's wait
    // bound (15 s) can release it, and it then reports the device as lost.
    ASSERT_EQ(b.submit(true, alias, 100, VK_NULL_HANDLE, 0), VK_SUCCESS);
    EXPECT_EQ(b.wait(alias, 100, UINT64_MAX), VK_ERROR_DEVICE_LOST);
    EXPECT_EQ(b.queueWaitIdle(), VK_ERROR_DEVICE_LOST);
    // 30 s is twice the bound. A layer that hung instead of giving up would exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // A short wait keeps its own meaning.
    EXPECT_EQ(a.wait(exported, 100, kSecond / 100), VK_TIMEOUT);
    b.destroy(alias);
    a.destroy(exported);
}

TEST_F(StandIn, TheEngineDeviceWithFdSharingIsCreatedThroughIt) {
    const std::string uuid = quorvane::motion::test::lavapipe().uuid;
    ASSERT_FALSE(uuid.empty());
    quorvane::motion::DeviceOptions options;
    options.gpu = uuid;
    options.needExternalFd = true;
    quorvane::motion::Device device(options);
    EXPECT_NE(device.vkGetSemaphoreFdKHR, nullptr);
}

// This is a plain TEST outside the fixture, so no layer variables are set. The constructor must
// throw, and its message must name the missing extension.
TEST(WithoutStandIn, TheEngineDeviceWithFdSharingIsRefused) {
    const std::string uuid = quorvane::motion::test::lavapipe().uuid;
    ASSERT_FALSE(uuid.empty());
    quorvane::motion::DeviceOptions options;
    options.gpu = uuid;
    options.needExternalFd = true;
    try {
        quorvane::motion::Device device(options);
        FAIL() << "created without the stand-in";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("lacks VK_KHR_external_semaphore_fd"),
                  std::string::npos)
            << e.what();
    }
}

// The extensions vulkaninfo lists for the GPU, after its layer sections.
std::string deviceExtensions(const std::map<std::string, std::optional<std::string>>& env) {
    const ProcessResult r = runProcess({"vulkaninfo"}, env);
    // Only the text from the first device extension heading on is kept, so names in earlier
    // instance or layer sections cannot match. The result is empty when the heading is missing.
    const size_t at = r.out.find("\nDevice Extensions:");
    return at == std::string::npos ? std::string() : r.out.substr(at);
}

TEST(StandInVulkaninfo, ListsTheExtensionOnlyWithTheStandIn) {
    const std::string with = deviceExtensions({{"VK_LAYER_PATH", SEMAPHORE_FD_LAYER_DIR},
                                               {"VK_INSTANCE_LAYERS", SEMAPHORE_FD_LAYER_NAME}});
    const std::string without = deviceExtensions({});
    // Both outputs must be non-empty. Otherwise a failed vulkaninfo run would pass the absence
    // check for nothing.
    ASSERT_FALSE(with.empty());
    ASSERT_FALSE(without.empty());
    EXPECT_NE(with.find("VK_KHR_external_semaphore_fd"), std::string::npos);
    EXPECT_EQ(without.find("VK_KHR_external_semaphore_fd"), std::string::npos);
}

#ifdef KESTRELUNE_CLI
// A program linked with the loader reaches the stand-in as well, and without
// it the tool still tells the truth.
TEST(StandInCli, GpusReportsSemaphoreSharingOnlyThroughTheStandIn) {
    const std::map<std::string, std::optional<std::string>> standIn{
        {"VK_LAYER_PATH", SEMAPHORE_FD_LAYER_DIR}, {"VK_INSTANCE_LAYERS", SEMAPHORE_FD_LAYER_NAME}};
    const ProcessResult with = runProcess({KESTRELUNE_CLI, "gpus"}, standIn);
    const ProcessResult without = runProcess({KESTRELUNE_CLI, "gpus"});
    ASSERT_EQ(with.exitCode, 0) << with.err;
    ASSERT_EQ(without.exitCode, 0) << without.err;
    EXPECT_NE(with.out.find(" | ext. semaphores yes | "), std::string::npos) << with.out;
    EXPECT_NE(without.out.find(" | ext. semaphores no | "), std::string::npos) << without.out;
    EXPECT_NE(without.out.find("dual-GPU sharing: not supported"), std::string::npos);
}
#endif

}  // namespace
}  // namespace kestrelune::test
