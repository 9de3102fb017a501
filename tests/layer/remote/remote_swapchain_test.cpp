#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "engine/vk_struct.h"
#include "layer/remote/remote_rules.h"
#include "layer/remote/remote_swapchain_gpu.h"
#include "tests/engine/lavapipe.h"
#include "tests/layer/remote/presenter_fixture.h"
#include "tests/layer/remote/remote_fixture.h"
#include "tests/support/test_servers.h"

namespace kestrelune::layer::test {
namespace {

using quorvane::motion::vkStruct;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kWidth = 96;
constexpr std::uint16_t kHeight = 64;

// A remote swapchain whose worker does something else than show frames.
class ScriptedRemote : public RemoteSwapchainGpu {
public:
    template <class... Args>
    explicit ScriptedRemote(std::function<void(const Job&)> step, Args&&... args)
        : RemoteSwapchainGpu(std::forward<Args>(args)...), step_(std::move(step)) {}
    ~ScriptedRemote() override { stop(); }

protected:
    void showFrame(const Job& job) override { step_(job); }

private:
    std::function<void(const Job&)> step_;
};

// A remote swapchain whose worker holds each frame back until the test lets
// it through, then shows it as usual: the upload of a held frame stalls.
class GatedRemote : public RemoteSwapchainGpu {
public:
    using RemoteSwapchainGpu::RemoteSwapchainGpu;
    ~GatedRemote() override {
        letThrough(UINT64_MAX);
        stop();
    }

    // Frames below `frames` go on to be shown.
    void letThrough(std::uint64_t frames) {
        {
            std::lock_guard lock(mutex_);
            open_ = frames;
        }
        opened_.notify_all();
    }

protected:
    void showFrame(const Job& job) override {
        {
            std::unique_lock lock(mutex_);
            opened_.wait(lock, [&] { return job.frameIndex < open_; });
        }
        RemoteSwapchainGpu::showFrame(job);
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    std::uint64_t open_ = 0;
};

class RemoteSwapchainTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (quorvane::motion::test::lavapipe().uuid.empty()) GTEST_SKIP() << "lavapipe is missing";
        kestrelune::test::XServer::shared();
        window = std::make_unique<TestWindow>(kWidth, kHeight);
        gpu = std::make_unique<GameGpu>();
    }

    VkSwapchainCreateInfoKHR createInfo(std::uint32_t minImageCount = 2) const {
        auto info = vkStruct<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
        info.minImageCount = minImageCount;
        info.imageFormat = VK_FORMAT_B8G8R8A8_UNORM;
        info.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
        info.imageExtent = {kWidth, kHeight};
        info.imageArrayLayers = 1;
        info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
        info.presentMode = VK_PRESENT_MODE_FIFO_KHR;
        return info;
    }

    std::unique_ptr<RemoteSwapchainGpu> makeRemote(std::uint32_t minImageCount = 2,
                                                   const PacerConfig& pacing = {}) {
        return makeRemoteFor(createInfo(minImageCount), pacing);
    }

    std::unique_ptr<RemoteSwapchainGpu> makeRemoteFor(const VkSwapchainCreateInfoKHR& info,
                                                      const PacerConfig& pacing = {}) {
        return std::make_unique<RemoteSwapchainGpu>(gpu->game(), remoteEngine(), window->native(),
                                                    info, 1, 1.0f, VK_PRESENT_MODE_IMMEDIATE_KHR,
                                                    pacing);
    }

    std::unique_ptr<RemoteSwapchainGpu> makeScripted(
        std::function<void(const RemoteSwapchainGpu::Job&)> step) {
        return std::make_unique<ScriptedRemote>(std::move(step), gpu->game(), remoteEngine(),
                                                window->native(), createInfo(), 1u, 1.0f,
                                                VK_PRESENT_MODE_IMMEDIATE_KHR, PacerConfig{});
    }

    std::unique_ptr<GatedRemote> makeGated() {
        return std::make_unique<GatedRemote>(gpu->game(), remoteEngine(), window->native(),
                                             createInfo(), 1u, 1.0f, VK_PRESENT_MODE_IMMEDIATE_KHR,
                                             PacerConfig{});
    }

    bool windowShows(Bgr colour) {
        return eventually([&] {
            const auto pixels = window->pixels(kWidth, kHeight);
            return !pixels.empty() && pixelAt(pixels, kWidth, kWidth / 2, kHeight / 2) == colour;
        });
    }

    // Acquires, clears the image to `rgba` and presents it with `presentId`.
    RemotePresent frame(RemoteSwapchain& remote, std::array<float, 4> rgba,
                        std::uint64_t presentId = 0) {
        std::uint32_t index = 0;
        EXPECT_EQ(remote.acquireNextImage(UINT64_MAX, VK_NULL_HANDLE, VK_NULL_HANDLE, &index,
                                          gpu->queue()),
                  VK_SUCCESS);
        return presentIndex(remote, index, gpu->render(remote.virtualImages()[index], rgba),
                            presentId);
    }

    RemotePresent presentIndex(RemoteSwapchain& remote, std::uint32_t index, VkSemaphore wait,
                               std::uint64_t presentId = 0, VkFence presentFence = VK_NULL_HANDLE) {
        VkSwapchainKHR handle = reinterpret_cast<VkSwapchainKHR>(&remote);
        auto ids = vkStruct<VkPresentIdKHR>(VK_STRUCTURE_TYPE_PRESENT_ID_KHR);
        ids.swapchainCount = 1;
        ids.pPresentIds = &presentId;
        auto fences = vkStruct<VkSwapchainPresentFenceInfoEXT>(
            VK_STRUCTURE_TYPE_SWAPCHAIN_PRESENT_FENCE_INFO_EXT);
        fences.swapchainCount = 1;
        fences.pFences = &presentFence;
        if (presentFence) ids.pNext = &fences;
        auto info = vkStruct<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR, &ids);
        info.waitSemaphoreCount = wait ? 1 : 0;
        info.pWaitSemaphores = &wait;
        info.swapchainCount = 1;
        info.pSwapchains = &handle;
        info.pImageIndices = &index;
        return remote.present(gpu->queue(), 0, &info);
    }

    std::unique_ptr<TestWindow> window;
    std::unique_ptr<GameGpu> gpu;
};

TEST_F(RemoteSwapchainTest, TheWindowShowsTheGamesFrames) {
    auto remote = makeRemote();
    ASSERT_EQ(remote->virtualImages().size(), 3u);
    const std::array<std::array<float, 4>, 2> colours{{{1, 0, 0, 1}, {0, 0, 1, 1}}};
    const std::array<Bgr, 2> expected{{{0, 0, 255}, {255, 0, 0}}};
    for (std::size_t c = 0; c < colours.size(); ++c) {
        // A few frames of one colour, so both host slots and engine inputs carry it.
        for (std::uint64_t i = 1; i <= 3; ++i) {
            const std::uint64_t id = 10 * (c + 1) + i;
            const RemotePresent presented = frame(*remote, colours[c], id);
            ASSERT_EQ(presented.result, VK_SUCCESS);
            EXPECT_TRUE(presented.accepted);
        }
        ASSERT_EQ(remote->waitForPresent(10 * (c + 1) + 3, 20'000'000'000ull), VK_SUCCESS);
        EXPECT_TRUE(eventually([&] {
            const auto pixels = window->pixels(kWidth, kHeight);
            return !pixels.empty() &&
                   pixelAt(pixels, kWidth, kWidth / 2, kHeight / 2) == expected[c];
        })) << "colour "
            << c;
    }
    EXPECT_FALSE(remote->failed()) << remote->error();
    EXPECT_GT(remote->shown(), 0u) << "generated frames reached the window too";
    gpu->idle();
}

// Below the minimum base rate nothing generated is shown, and the real
// frames keep coming.
TEST_F(RemoteSwapchainTest, BelowTheMinimumBaseRateOnlyRealFramesAreShown) {
    PacerConfig pacing;
    pacing.adaptive = true;
    pacing.minBaseFps = 100000.0;
    auto remote = makeRemote(2, pacing);
    // More frames than the engine has frame slots.
    for (std::uint64_t id = 1; id <= 12; ++id)
        ASSERT_EQ(frame(*remote, {0, 1, 0, 1}, id).result, VK_SUCCESS);
    ASSERT_EQ(remote->waitForPresent(12, 20'000'000'000ull), VK_SUCCESS);
    EXPECT_FALSE(remote->failed()) << remote->error();
    // Only the first frame, with no game interval yet, gets one.
    EXPECT_LE(remote->shown(), 1u);
    EXPECT_TRUE(eventually([&] {
        const auto pixels = window->pixels(kWidth, kHeight);
        return !pixels.empty() && pixelAt(pixels, kWidth, 1, 1) == Bgr{0, 255, 0};
    }));
    gpu->idle();
}

// What the next vkCreateImage calls of the remote swapchain asked for.
struct ImageRequests {
    static inline PFN_vkCreateImage real = nullptr;
    static inline std::vector<VkImageCreateFlags> flags;
    static inline std::vector<std::vector<VkFormat>> viewFormats;
    static VKAPI_ATTR VkResult VKAPI_CALL create(VkDevice device, const VkImageCreateInfo* info,
                                                 const VkAllocationCallbacks* allocator,
                                                 VkImage* image) {
        flags.push_back(info->flags);
        std::vector<VkFormat> formats;
        for (auto* next = static_cast<const VkBaseInStructure*>(info->pNext); next;
             next = next->pNext)
            if (next->sType == VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO) {
                auto* list = reinterpret_cast<const VkImageFormatListCreateInfo*>(next);
                EXPECT_EQ(list->pNext, nullptr);
                formats.assign(list->pViewFormats, list->pViewFormats + list->viewFormatCount);
            }
        viewFormats.push_back(formats);
        return real(device, info, allocator, image);
    }
};

TEST_F(RemoteSwapchainTest, AMutableFormatSwapchainGivesMutableImagesWithItsFormatList) {
    ImageRequests::real = gpu->game().vkCreateImage;
    gpu->game().vkCreateImage = &ImageRequests::create;
    const VkFormat formats[] = {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_B8G8R8A8_SRGB};
    auto list =
        vkStruct<VkImageFormatListCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO);
    list.viewFormatCount = 2;
    list.pViewFormats = formats;
    auto emptyList =
        vkStruct<VkImageFormatListCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO);
    struct Case {
        const char* name;
        bool mutableFlag;
        const void* chain;
        std::vector<VkFormat> expected;
    };
    const std::vector<Case> cases{
        {"mutable with a list", true, &list, {formats[0], formats[1]}},
        {"mutable without formats", true, &emptyList, {}},
        {"a list without the flag", false, &list, {}},
    };
    for (const Case& c : cases) {
        ImageRequests::flags.clear();
        ImageRequests::viewFormats.clear();
        VkSwapchainCreateInfoKHR info = createInfo(3);
        info.pNext = c.chain;
        if (c.mutableFlag) info.flags |= VK_SWAPCHAIN_CREATE_MUTABLE_FORMAT_BIT_KHR;
        auto remote = makeRemoteFor(info);
        ASSERT_EQ(ImageRequests::flags.size(), 4u) << c.name;
        for (std::size_t i = 0; i < ImageRequests::flags.size(); ++i) {
            EXPECT_EQ((ImageRequests::flags[i] & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT) != 0,
                      c.mutableFlag)
                << c.name;
            EXPECT_EQ(ImageRequests::viewFormats[i], c.expected) << c.name;
        }
    }
}

TEST_F(RemoteSwapchainTest, AcquisitionAndPresentAnswers) {
    auto remote = makeRemote(2);
    const std::size_t count = remote->virtualImages().size();
    ASSERT_EQ(count, 3u);
    std::vector<std::uint32_t> held;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t index = 99;
        ASSERT_EQ(remote->acquireNextImage(0, VK_NULL_HANDLE, VK_NULL_HANDLE, &index, gpu->queue()),
                  VK_SUCCESS);
        held.push_back(index);
    }
    EXPECT_EQ(held, (std::vector<std::uint32_t>{0, 1, 2}));

    // Every image is held: no wait can help.
    std::uint32_t index = 99;
    EXPECT_EQ(remote->acquireNextImage(0, VK_NULL_HANDLE, VK_NULL_HANDLE, &index, gpu->queue()),
              VK_NOT_READY);
    const auto start = Clock::now();
    EXPECT_EQ(remote->acquireNextImage(5'000'000'000ull, VK_NULL_HANDLE, VK_NULL_HANDLE, &index,
                                       gpu->queue()),
              VK_TIMEOUT);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << "answered without waiting";

    // An index beyond the images is refused and nothing counts as presented.
    const RemotePresent beyond = presentIndex(*remote, static_cast<std::uint32_t>(count), {});
    EXPECT_EQ(beyond.result, VK_ERROR_OUT_OF_DATE_KHR);
    EXPECT_FALSE(beyond.accepted);
    EXPECT_FALSE(remote->failed());

    // A released image is handed out again; the semaphore and fence are signalled.
    const std::uint32_t release = 1;
    remote->releaseImages(&release, 1);
    VkSemaphore semaphore = gpu->createBinarySemaphore();
    auto fenceInfo = vkStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    VkFence fence = VK_NULL_HANDLE;
    GameDevice& game = gpu->game();
    ASSERT_EQ(game.vkCreateFence(game.device, &fenceInfo, nullptr, &fence), VK_SUCCESS);
    ASSERT_EQ(remote->acquireNextImage(0, semaphore, fence, &index, gpu->queue()), VK_SUCCESS);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(game.vkWaitForFences(game.device, 1, &fence, VK_TRUE, 5'000'000'000ull), VK_SUCCESS);

    // A presented image comes back once its copy is done.
    const RemotePresent presented =
        presentIndex(*remote, 1, gpu->render(remote->virtualImages()[1], {0, 1, 0, 1}), 7);
    EXPECT_EQ(presented.result, VK_SUCCESS);
    EXPECT_TRUE(presented.accepted);
    ASSERT_EQ(
        remote->acquireNextImage(UINT64_MAX, VK_NULL_HANDLE, VK_NULL_HANDLE, &index, gpu->queue()),
        VK_SUCCESS);
    EXPECT_EQ(index, 1u);

    EXPECT_EQ(remote->waitForPresent(12345, 0), VK_SUCCESS) << "an id never presented";
    EXPECT_EQ(remote->waitForPresent(7, 10'000'000'000ull), VK_SUCCESS);

    gpu->idle();
    game.vkDestroyFence(game.device, fence, nullptr);
    gpu->destroySemaphore(semaphore);
}

TEST_F(RemoteSwapchainTest, AWorkerFailureEndsTheNextPresent) {
    std::atomic<int> frames{0};
    auto remote = makeScripted([&](const RemoteSwapchainGpu::Job&) {
        ++frames;
        throw std::runtime_error("the other GPU went away");
    });
    const RemotePresent first = frame(*remote, {1, 1, 1, 1});
    EXPECT_EQ(first.result, VK_SUCCESS);
    ASSERT_TRUE(eventually([&] { return remote->failed(); }));
    EXPECT_EQ(remote->error(), "the other GPU went away");

    std::uint32_t index = 0;
    EXPECT_EQ(remote->acquireNextImage(0, VK_NULL_HANDLE, VK_NULL_HANDLE, &index, gpu->queue()),
              VK_ERROR_OUT_OF_DATE_KHR);
    const RemotePresent next = presentIndex(*remote, 0, VK_NULL_HANDLE);
    EXPECT_EQ(next.result, VK_ERROR_OUT_OF_DATE_KHR);
    EXPECT_FALSE(next.accepted);
    EXPECT_EQ(frames.load(), 1) << "later frames are dropped";
    gpu->idle();
}

// The window's present answers that its surface is gone (after really
// presenting, so every semaphore is waited for as usual).
PFN_vkQueuePresentKHR g_realPresent = nullptr;
VkResult VKAPI_CALL surfaceLostPresent(VkQueue queue, const VkPresentInfoKHR* info) {
    g_realPresent(queue, info);
    return VK_ERROR_SURFACE_LOST_KHR;
}

// What the window's swapchain on the frame generation GPU runs into reaches
// the game's next acquire and present, as from a swapchain of its own.
TEST_F(RemoteSwapchainTest, ALostWindowAnswersTheGamesNextAcquireAndPresent) {
    auto engine = remoteEngine();
    g_realPresent = engine->vkQueuePresentKHR;
    struct Restore {
        std::shared_ptr<quorvane::motion::Device> engine;
        ~Restore() { engine->vkQueuePresentKHR = g_realPresent; }
    } restore{engine};
    engine->vkQueuePresentKHR = surfaceLostPresent;
    auto remote = makeRemote();
    const RemotePresent first = frame(*remote, {1, 0, 0, 1});
    EXPECT_EQ(first.result, VK_SUCCESS);
    EXPECT_TRUE(first.accepted);
    std::uint32_t index = 0;
    ASSERT_TRUE(eventually([&] {
        return remote->acquireNextImage(0, VK_NULL_HANDLE, VK_NULL_HANDLE, &index, gpu->queue()) ==
               VK_ERROR_SURFACE_LOST_KHR;
    }));
    const RemotePresent next = presentIndex(*remote, 0, VK_NULL_HANDLE);
    EXPECT_EQ(next.result, VK_ERROR_SURFACE_LOST_KHR);
    EXPECT_FALSE(next.accepted);
    EXPECT_FALSE(remote->failed());
    gpu->idle();
    remote.reset();
}

// A Vulkan failure on the game's side of a present must not throw into the
// game: the object fails and the game rebuilds its swapchain.
TEST_F(RemoteSwapchainTest, AFailingHostCopyFailsTheSwapchainInsteadOfThrowing) {
    auto remote = makeRemote();
    gpu->game().vkCreateCommandPool = [](VkDevice, const VkCommandPoolCreateInfo*,
                                         const VkAllocationCallbacks*,
                                         VkCommandPool*) { return VK_ERROR_OUT_OF_DEVICE_MEMORY; };
    std::uint32_t index = 0;
    ASSERT_EQ(remote->acquireNextImage(0, VK_NULL_HANDLE, VK_NULL_HANDLE, &index, gpu->queue()),
              VK_SUCCESS);
    RemotePresent presented{};
    EXPECT_NO_THROW(presented = presentIndex(*remote, index, VK_NULL_HANDLE));
    EXPECT_EQ(presented.result, VK_ERROR_OUT_OF_DATE_KHR);
    EXPECT_FALSE(presented.accepted);
    EXPECT_TRUE(remote->failed());
    EXPECT_NE(remote->error().find("command pool"), std::string::npos) << remote->error();
}

// While the upload of frame n - 2 is stalled, frame n must not go into the
// host slot that upload reads: the present is dropped after its wait runs
// out, yet it is finished as the game expects, and the frame number stays
// free for the next present.
TEST_F(RemoteSwapchainTest, APresentWhoseHostSlotIsStillUploadingIsDropped) {
    auto remote = makeGated();
    ASSERT_EQ(remote->virtualImages().size(), 3u);
    ASSERT_TRUE(frame(*remote, {1, 0, 0, 1}, 1).accepted);
    ASSERT_TRUE(frame(*remote, {1, 0, 0, 1}, 2).accepted);

    GameDevice& game = gpu->game();
    auto fenceInfo = vkStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    VkFence fence = VK_NULL_HANDLE;
    ASSERT_EQ(game.vkCreateFence(game.device, &fenceInfo, nullptr, &fence), VK_SUCCESS);
    std::uint32_t index = 0;
    ASSERT_EQ(
        remote->acquireNextImage(UINT64_MAX, VK_NULL_HANDLE, VK_NULL_HANDLE, &index, gpu->queue()),
        VK_SUCCESS);
    const auto start = Clock::now();
    const RemotePresent dropped = presentIndex(
        *remote, index, gpu->render(remote->virtualImages()[index], {0, 0, 1, 1}), 3, fence);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900)) << "it waited for the slot";
    EXPECT_EQ(dropped.result, VK_SUCCESS);
    EXPECT_FALSE(dropped.accepted);
    EXPECT_FALSE(remote->failed()) << remote->error();
    // The present's fence and semaphore are used, its id needs no wait, and
    // every image, the dropped one too, can be acquired again.
    EXPECT_EQ(game.vkWaitForFences(game.device, 1, &fence, VK_TRUE, 5'000'000'000ull), VK_SUCCESS);
    EXPECT_EQ(remote->waitForPresent(3, 0), VK_SUCCESS);
    std::vector<std::uint32_t> all;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(remote->acquireNextImage(5'000'000'000ull, VK_NULL_HANDLE, VK_NULL_HANDLE, &index,
                                           gpu->queue()),
                  VK_SUCCESS)
            << i;
        all.push_back(index);
    }
    remote->releaseImages(all.data(), static_cast<std::uint32_t>(all.size()));

    // Frame 0 reaches the window as the game rendered it.
    remote->letThrough(1);
    ASSERT_EQ(remote->waitForPresent(1, 20'000'000'000ull), VK_SUCCESS);
    EXPECT_TRUE(windowShows({0, 0, 255})) << "frame 0 was overwritten by the dropped frame";

    // With the uploads going again the next present is taken and shown.
    remote->letThrough(UINT64_MAX);
    const RemotePresent next = frame(*remote, {0, 1, 0, 1}, 4);
    EXPECT_EQ(next.result, VK_SUCCESS);
    EXPECT_TRUE(next.accepted);
    ASSERT_EQ(remote->waitForPresent(4, 20'000'000'000ull), VK_SUCCESS);
    EXPECT_TRUE(windowShows({0, 255, 0}));
    EXPECT_FALSE(remote->failed()) << remote->error();

    gpu->idle();
    game.vkDestroyFence(game.device, fence, nullptr);
}

// Once the worker has failed, queued frames are never shown: a game waiting
// for one of them on its own thread must not wait out its whole timeout.
TEST_F(RemoteSwapchainTest, AWorkerFailureEndsAWaitForAFrameThatWillNotBeShown) {
    auto remote = makeScripted([](const RemoteSwapchainGpu::Job&) {
        throw std::runtime_error("the other GPU went away");
    });
    ASSERT_EQ(frame(*remote, {1, 0, 0, 1}, 42).result, VK_SUCCESS);
    ASSERT_TRUE(eventually([&] { return remote->failed(); }));
    auto waiter = std::async(std::launch::async,
                             [&] { return remote->waitForPresent(42, 30'000'000'000ull); });
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), VK_ERROR_OUT_OF_DATE_KHR);
    gpu->idle();
}

// The game may wait for a present of the swapchain it replaces: retiring must
// wake that wait rather than free the timeline under it.
TEST_F(RemoteSwapchainTest, RetiringReleasesAThreadWaitingForAPresent) {
    // Frames are never shown, so the wait can only end through retirement.
    auto remote = makeScripted([](const RemoteSwapchainGpu::Job&) {});
    ASSERT_EQ(frame(*remote, {1, 0, 0, 1}, 42).result, VK_SUCCESS);
    EXPECT_EQ(remote->waitForPresent(42, 0), VK_TIMEOUT);

    auto waiter = std::async(std::launch::async,
                             [&] { return remote->waitForPresent(42, 30'000'000'000ull); });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    const auto start = Clock::now();
    remote->retire();
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), VK_SUCCESS);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));

    // Retired: the game's side still works, waits answer at once.
    EXPECT_EQ(remote->waitForPresent(42, UINT64_MAX), VK_SUCCESS);
    EXPECT_EQ(frame(*remote, {0, 1, 0, 1}, 43).result, VK_SUCCESS);
    gpu->idle();
    remote.reset();
}

}  // namespace
}  // namespace kestrelune::layer::test
