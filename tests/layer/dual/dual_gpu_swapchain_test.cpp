// The dual-GPU generator on lavapipe: the game's device and the engine's
// device are both lavapipe, the frames still cross through host memory. A
// real swapchain on the test's X server, the validation layer watching the
// game's device, faults injected through the function tables.
#include "layer/dual/dual_gpu_swapchain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "layer/settings.h"
#include "tests/engine/lavapipe.h"
#include "tests/support/stand_in_env.h"
#include "tests/support/test_env.h"
#include "tests/support/test_game.h"
#include "tests/support/test_servers.h"

namespace kestrelune::layer {

struct DualGpuInternals {
    // Waits until the held frame's generated frames are in host memory (or,
    // with none scheduled, the engine is done with it), so that the next
    // present's bounded waits find them whatever the machine's load.
    static void settle(DualGpuSwapchain& generator) {
        if (!generator.held.valid) return;
        const std::uint64_t n = generator.held.frameIndex;
        const std::uint32_t g = generator.generatedFrames;
        const std::uint32_t count = std::min(generator.held.slot->schedule.count, g);
        quorvane::motion::Device& engine = *generator.engineDevice;
        const VkSemaphore semaphore =
            count == 0 ? generator.context->progress() : generator.bridge->timeline;
        const std::uint64_t value =
            count == 0 ? quorvane::motion::frameDoneValue(n, g) : copiedBackValue(n, g, count - 1);
        VkSemaphoreWaitInfo wait{};
        wait.sType = VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO;
        wait.semaphoreCount = 1;
        wait.pSemaphores = &semaphore;
        wait.pValues = &value;
        engine.vkWaitSemaphores(engine.device, &wait, 20'000'000'000ull);
    }
    // The format the engine was built to work in, and the bytes of one frame
    // in host memory.
    static VkFormat engineFormat(const DualGpuSwapchain& generator) {
        return generator.context->format();
    }
    static std::uint64_t hostFrameBytes(const DualGpuSwapchain& generator) {
        return generator.frames->frameBytes;
    }
};

namespace test {
namespace {

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& line : lines)
        all += line + "\n";
    return all;
}

// The engine's device on lavapipe, exchanging frames through host memory.
std::shared_ptr<quorvane::motion::Device> hostMemoryEngine() {
    static std::shared_ptr<quorvane::motion::Device> engine = [] {
        quorvane::motion::DeviceOptions options;
        options.gpu = quorvane::motion::test::lavapipe().uuid;
        options.needHostMemory = true;
        return std::make_shared<quorvane::motion::Device>(options);
    }();
    return engine;
}

// Runs `body` on a thread of its own; a body that hangs ends the program.
void mustFinish(const char* what, std::chrono::seconds limit, const std::function<void()>& body) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([body, done] {
        body();
        done->set_value();
    }).detach();
    if (finished.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not finish\n", what);
        std::_Exit(1);
    }
}

// One present the generator made through `next`.
struct Shown {
    std::uint32_t imageIndex = 0;
    std::vector<VkStructureType> chain;
    std::optional<std::uint64_t> presentId;
    std::optional<VkPresentModeKHR> presentMode;
    std::uint8_t red = 0;  // of the first pixel, read back before the present
};

class DualGpuTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        standIn_ = std::make_unique<kestrelune::test::StandInUnderValidation>();
    }
    static void TearDownTestSuite() { standIn_.reset(); }
    void SetUp() override {
        if (quorvane::motion::test::lavapipe().uuid.empty())
            GTEST_SKIP() << "lavapipe is not installed";
        kestrelune::test::XServer::shared();
        game_ = std::make_unique<TestGame>(6, true);
        ASSERT_TRUE(game_->validationWatches()) << "the validation layer is not loaded";
        current_ = this;
        shown_.clear();
    }
    void TearDown() override { current_ = nullptr; }

    VkSwapchainCreateInfoKHR createInfo(VkFormat format = VK_FORMAT_UNDEFINED) const {
        VkSwapchainCreateInfoKHR info{};
        info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
        info.imageFormat = format == VK_FORMAT_UNDEFINED ? game_->format() : format;
        info.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
        info.imageExtent = game_->extent();
        info.imageUsage = game_->usage();
        return info;
    }
    std::unique_ptr<DualGpuSwapchain> build(std::uint32_t generated, PacerConfig pacing = {}) {
        return std::make_unique<DualGpuSwapchain>(1.0f, game_->game(), hostMemoryEngine(),
                                                  game_->swapchain(), createInfo(), generated,
                                                  pacing);
    }

    // Records each present, reads its image back and presents it without the
    // extensions lavapipe's device does not have.
    static VkResult VKAPI_CALL recordingPresent(VkQueue queue, const VkPresentInfoKHR* info) {
        Shown shown;
        shown.imageIndex = info->pImageIndices[0];
        for (auto* node = static_cast<const VkBaseInStructure*>(info->pNext); node;
             node = node->pNext) {
            shown.chain.push_back(node->sType);
            if (node->sType == VK_STRUCTURE_TYPE_PRESENT_ID_KHR)
                shown.presentId = reinterpret_cast<const VkPresentIdKHR*>(node)->pPresentIds[0];
            if (node->sType == VK_STRUCTURE_TYPE_SWAPCHAIN_PRESENT_MODE_INFO_EXT)
                shown.presentMode =
                    reinterpret_cast<const VkSwapchainPresentModeInfoEXT*>(node)->pPresentModes[0];
        }
        VkPresentInfoKHR bare = *info;
        bare.pNext = nullptr;
        std::vector<std::uint8_t> pixels;
        const VkResult result =
            current_->game_->presentAndRead(queue, bare, current_->game_->loaderPresent(), pixels);
        shown.red = pixels.size() >= 4 ? pixels[2] : 0;  // B8G8R8A8
        current_->shown_.push_back(shown);
        return result;
    }

    // One game frame through the generator, with `pNext` chained to its
    // present; returns what the generator returned.
    VkResult frame(DualGpuSwapchain& generator, const void* pNext = nullptr,
                   std::uint32_t family = 0) {
        DualGpuInternals::settle(generator);
        return game_->frame([&](const VkPresentInfoKHR& info) {
            lastImage_ = info.pImageIndices[0];
            VkPresentInfoKHR chained = info;
            chained.pNext = pNext;
            return generator.present(game_->queue(), family, &chained, recordingPresent);
        });
    }

    void expectNoValidationMessages(std::unique_ptr<DualGpuSwapchain>& generator) {
        game_->idle();
        generator.reset();
        const auto messages = game_->destroyAndCollect();
        EXPECT_TRUE(messages.empty()) << joined(messages);
    }

    std::unique_ptr<TestGame> game_;
    std::vector<Shown> shown_;
    std::uint32_t lastImage_ = 0;
    static inline DualGpuTest* current_ = nullptr;

private:
    static inline std::unique_ptr<kestrelune::test::StandInUnderValidation> standIn_;
};

// The game's clear colour of frame n, as the test game draws it.
int redOf(std::uint64_t n) {
    return static_cast<int>(static_cast<double>(n % 16) / 16.0 * 255.0 + 0.5);
}

class DualGpuOrder : public DualGpuTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(DualGpuOrder, EachPresentShowsTheHeldFramesGeneratedFramesAndThenTheHeldFrame) {
    const std::uint32_t g = GetParam();
    auto generator = build(g);
    EXPECT_EQ(generator->stats().presentsWaiting, -1);

    // The first present holds its frame back and shows nothing.
    ASSERT_EQ(frame(*generator), VK_SUCCESS);
    EXPECT_TRUE(shown_.empty());
    EXPECT_EQ(generator->stats().realFrames, 0u);
    std::uint32_t heldImage = lastImage_;

    constexpr std::uint64_t kFrames = 6;
    for (std::uint64_t n = 1; n < kFrames; ++n) {
        SCOPED_TRACE(n);
        shown_.clear();
        const VkResult result = frame(*generator);
        ASSERT_TRUE(result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR) << result;
        ASSERT_EQ(shown_.size(), g + 1);
        // Real frame n - 1 comes last, in the image the game presented it in.
        EXPECT_EQ(shown_.back().imageIndex, heldImage);
        EXPECT_NEAR(shown_.back().red, redOf(n - 1), 1);
        // Its generated frames lie between real frames n - 2 and n - 1.
        if (n >= 2) {
            int last = redOf(n - 2);
            for (std::uint32_t k = 0; k < g; ++k) {
                EXPECT_GE(shown_[k].red + 1, last) << "generated frame " << k;
                EXPECT_LE(shown_[k].red, redOf(n - 1) + 1) << "generated frame " << k;
                last = shown_[k].red;
            }
            EXPECT_GT(shown_[0].red, redOf(n - 2));
            EXPECT_LT(shown_[g - 1].red, redOf(n - 1));
        }
        for (std::uint32_t k = 0; k < g; ++k)
            EXPECT_NE(shown_[k].imageIndex, heldImage);
        EXPECT_EQ(generator->stats().realFrames, n);
        EXPECT_EQ(generator->stats().generatedShown, n * g);
        heldImage = lastImage_;
    }
    // The frame still held goes with the generator, unshown.
    shown_.clear();
    expectNoValidationMessages(generator);
    EXPECT_TRUE(shown_.empty());
}

INSTANTIATE_TEST_SUITE_P(Generated, DualGpuOrder, ::testing::Values(1u, 2u),
                         [](const auto& param) { return "G" + std::to_string(param.param); });

// A present id or present mode given with frame n belongs to frame n, which
// is shown one present later; generated frames carry none of them.
TEST_F(DualGpuTest, PresentExtensionsFollowTheRealFrameOnePresentLater) {
    auto generator = build(2);
    for (std::uint64_t n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        const std::uint64_t id = 100 + n;
        const VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;
        VkSwapchainPresentModeInfoEXT modeInfo{VK_STRUCTURE_TYPE_SWAPCHAIN_PRESENT_MODE_INFO_EXT,
                                               nullptr, 1, &mode};
        VkPresentIdKHR idInfo{VK_STRUCTURE_TYPE_PRESENT_ID_KHR, &modeInfo, 1, &id};
        shown_.clear();
        // Frame 2 comes without extensions.
        ASSERT_EQ(frame(*generator, n == 2 ? nullptr : &idInfo), VK_SUCCESS);
        if (n == 0) continue;
        ASSERT_EQ(shown_.size(), 3u);
        EXPECT_TRUE(shown_[0].chain.empty());
        EXPECT_TRUE(shown_[1].chain.empty());
        const Shown& real = shown_.back();
        if (n - 1 == 2) {
            EXPECT_TRUE(real.chain.empty());
            continue;
        }
        EXPECT_EQ(real.chain,
                  (std::vector<VkStructureType>{VK_STRUCTURE_TYPE_SWAPCHAIN_PRESENT_MODE_INFO_EXT,
                                                VK_STRUCTURE_TYPE_PRESENT_ID_KHR}));
        EXPECT_EQ(real.presentId, 100 + (n - 1));
        EXPECT_EQ(real.presentMode, VK_PRESENT_MODE_FIFO_KHR);
    }
    expectNoValidationMessages(generator);
}

// Adaptive pacing below the minimum base rate schedules no generated frame:
// the engine still gets every real frame, and only real frames are shown.
TEST_F(DualGpuTest, AScheduleOfNoFramesShowsOnlyTheRealFrames) {
    PacerConfig pacing;
    pacing.adaptive = true;
    pacing.minBaseFps = 1e6;
    auto generator = build(2, pacing);
    // The first real frame has no interval yet and gets one frame.
    ASSERT_EQ(frame(*generator), VK_SUCCESS);
    ASSERT_EQ(frame(*generator), VK_SUCCESS);
    EXPECT_EQ(shown_.size(), 2u);
    for (int n = 2; n < 6; ++n) {
        shown_.clear();
        ASSERT_EQ(frame(*generator), VK_SUCCESS);
        ASSERT_EQ(shown_.size(), 1u);
        EXPECT_NEAR(shown_[0].red, redOf(n - 1), 1);
    }
    EXPECT_EQ(generator->stats().generatedShown, 1u);
    EXPECT_EQ(generator->stats().realFrames, 5u);
    expectNoValidationMessages(generator);
}

// The command pool is made for the presenting queue's family; lavapipe has
// one family, so the pool function stands in for a second one.
std::vector<std::uint32_t> g_poolFamilies;
PFN_vkCreateCommandPool g_realCreatePool = nullptr;
VkResult VKAPI_CALL poolOnFamilyZero(VkDevice device, const VkCommandPoolCreateInfo* info,
                                     const VkAllocationCallbacks* allocator, VkCommandPool* pool) {
    g_poolFamilies.push_back(info->queueFamilyIndex);
    VkCommandPoolCreateInfo real = *info;
    real.queueFamilyIndex = 0;
    return g_realCreatePool(device, &real, allocator, pool);
}

// Another game thread may be using its own queue: the present path waits for
// the generator's own fences, never for the whole device.
int g_idleWaits = 0;
VkResult VKAPI_CALL countIdleWait(VkDevice) {
    ++g_idleWaits;
    return VK_SUCCESS;
}

TEST_F(DualGpuTest, AnotherQueueFamilyRebuildsThePoolAndKeepsTheHeldFrame) {
    g_idleWaits = 0;
    game_->game().vkDeviceWaitIdle = countIdleWait;
    g_poolFamilies.clear();
    g_realCreatePool = game_->game().vkCreateCommandPool;
    game_->game().vkCreateCommandPool = poolOnFamilyZero;
    auto generator = build(1);
    ASSERT_EQ(frame(*generator, nullptr, 0), VK_SUCCESS);
    const std::uint32_t held = lastImage_;
    ASSERT_EQ(frame(*generator, nullptr, 0), VK_SUCCESS);
    EXPECT_EQ(g_poolFamilies, std::vector<std::uint32_t>{0});
    shown_.clear();
    const std::uint32_t held2 = lastImage_;
    ASSERT_EQ(frame(*generator, nullptr, 1), VK_SUCCESS);
    EXPECT_EQ(g_poolFamilies, (std::vector<std::uint32_t>{0, 1}));
    ASSERT_EQ(shown_.size(), 2u);
    EXPECT_EQ(shown_.back().imageIndex, held2);
    EXPECT_NEAR(shown_.back().red, redOf(1), 1);
    ASSERT_EQ(frame(*generator, nullptr, 1), VK_SUCCESS);
    EXPECT_EQ(g_poolFamilies.size(), 2u);
    EXPECT_EQ(generator->stats().realFrames, 3u);
    EXPECT_EQ(g_idleWaits, 0);
    (void)held;
    expectNoValidationMessages(generator);
    g_realCreatePool = nullptr;
}

// The host memory of frame n is still being uploaded for frame n - 2 when
// the wait for it gives up: the frame is shown as it is, unheld and uncopied,
// and the next frame takes its place in the exchange.
PFN_vkWaitSemaphores g_realWaitSemaphores = nullptr;
bool g_slotWaitTimesOut = false;
VkResult VKAPI_CALL slotWaitTimesOut(VkDevice device, const VkSemaphoreWaitInfo* info,
                                     std::uint64_t timeout) {
    // The host slot wait is the one that allows a second.
    if (g_slotWaitTimesOut && timeout == 1'000'000'000) {
        g_slotWaitTimesOut = false;
        return VK_TIMEOUT;
    }
    return g_realWaitSemaphores(device, info, timeout);
}
int g_submits = 0;
PFN_vkQueueSubmit g_realSubmit = nullptr;
VkResult VKAPI_CALL countSubmits(VkQueue queue, std::uint32_t count, const VkSubmitInfo* submits,
                                 VkFence fence) {
    ++g_submits;
    return g_realSubmit(queue, count, submits, fence);
}

TEST_F(DualGpuTest, AHostSlotNotFreeInTimeShowsTheFrameUncopied) {
    auto engine = hostMemoryEngine();
    g_realWaitSemaphores = engine->vkWaitSemaphores;
    engine->vkWaitSemaphores = slotWaitTimesOut;
    g_realSubmit = game_->game().vkQueueSubmit;
    game_->game().vkQueueSubmit = countSubmits;
    auto generator = build(1);
    for (int n = 0; n < 3; ++n)
        ASSERT_EQ(frame(*generator), VK_SUCCESS);
    // Game frame 3: held frame 2 and its generated frame are shown, then
    // frame 3 itself, with no copy of it into host memory.
    shown_.clear();
    g_submits = 0;
    g_slotWaitTimesOut = true;
    ASSERT_EQ(frame(*generator), VK_SUCCESS);
    const std::uint32_t uncopied = lastImage_;
    ASSERT_EQ(shown_.size(), 3u);
    EXPECT_EQ(g_submits, 1);  // the generated frame's copy only
    EXPECT_NEAR(shown_[1].red, redOf(2), 1);
    EXPECT_EQ(shown_[2].imageIndex, uncopied);
    EXPECT_NEAR(shown_[2].red, redOf(3), 1);
    // Nothing is held: game frame 4 is copied as the exchange's frame 3 and
    // only shown with the next present, after its generated frame.
    shown_.clear();
    ASSERT_EQ(frame(*generator), VK_SUCCESS);
    EXPECT_TRUE(shown_.empty());
    shown_.clear();
    ASSERT_EQ(frame(*generator), VK_SUCCESS);
    ASSERT_EQ(shown_.size(), 2u);
    EXPECT_NEAR(shown_[1].red, redOf(4), 1);
    EXPECT_EQ(generator->stats().realFrames, 5u);
    engine->vkWaitSemaphores = g_realWaitSemaphores;
    expectNoValidationMessages(generator);
}

bool g_copiedBackLate = false;
VkResult VKAPI_CALL copiedBackLate(VkDevice device, const VkSemaphoreWaitInfo* info,
                                   std::uint64_t timeout) {
    // The wait for a generated frame in host memory is the one of 250 ms.
    if (g_copiedBackLate && timeout == 250'000'000) return VK_TIMEOUT;
    return g_realWaitSemaphores(device, info, timeout);
}

std::string settingsNote() {
    std::lock_guard lock(settings().mutex);
    return settings().note;
}

// Generated frames that miss their wait are skipped, and the note (with one
// log line) says so until one is shown again.
TEST_F(DualGpuTest, GeneratedFramesSkippedAsLateAreNotedUntilOneIsShown) {
    const std::string late = "generated frames arrive too late and are skipped";
    {
        std::lock_guard lock(settings().mutex);
        settings().note.clear();
    }
    auto engine = hostMemoryEngine();
    g_realWaitSemaphores = engine->vkWaitSemaphores;
    engine->vkWaitSemaphores = copiedBackLate;
    auto generator = build(1);
    for (int n = 0; n < 2; ++n)
        ASSERT_EQ(frame(*generator), VK_SUCCESS);
    EXPECT_EQ(settingsNote(), "");

    g_copiedBackLate = true;
    testing::internal::CaptureStderr();
    for (int n = 0; n < 2; ++n) {
        shown_.clear();
        ASSERT_EQ(frame(*generator), VK_SUCCESS);
        EXPECT_EQ(shown_.size(), 1u);  // the real frame alone
        EXPECT_EQ(settingsNote(), late);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    std::size_t lines = 0;
    for (std::size_t at = err.find(late); at != std::string::npos; at = err.find(late, at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << err;
    EXPECT_NE(err.find("kestrelune: " + late + "\n"), std::string::npos) << err;

    g_copiedBackLate = false;
    shown_.clear();
    ASSERT_EQ(frame(*generator), VK_SUCCESS);
    EXPECT_EQ(shown_.size(), 2u);
    EXPECT_EQ(settingsNote(), "");
    engine->vkWaitSemaphores = g_realWaitSemaphores;
    expectNoValidationMessages(generator);
}

// The generator keeps its engine device alive, whatever the cache does with it.
TEST_F(DualGpuTest, TheGeneratorSharesOwnershipOfItsEngineDevice) {
    auto engine = hostMemoryEngine();
    std::weak_ptr<quorvane::motion::Device> watched;
    std::unique_ptr<DualGpuSwapchain> generator;
    {
        quorvane::motion::DeviceOptions options;
        options.gpu = quorvane::motion::test::lavapipe().uuid;
        options.needHostMemory = true;
        auto own = std::make_shared<quorvane::motion::Device>(options);
        watched = own;
        generator = std::make_unique<DualGpuSwapchain>(1.0f, game_->game(), own, game_->swapchain(),
                                                       createInfo(), 1, PacerConfig{});
    }
    EXPECT_FALSE(watched.expired());
    for (int n = 0; n < 3; ++n)
        ASSERT_EQ(frame(*generator), VK_SUCCESS);
    EXPECT_EQ(shown_.size(), 4u);
    game_->idle();
    generator.reset();
    EXPECT_TRUE(watched.expired());
    const auto messages = game_->destroyAndCollect();
    EXPECT_TRUE(messages.empty()) << joined(messages);
}

// The engine's first host signal (frame 1's "consumed") fails once.
int g_signals = 0;
PFN_vkSignalSemaphore g_realSignal = nullptr;
VkResult VKAPI_CALL failFirstSignal(VkDevice device, const VkSemaphoreSignalInfo* info) {
    if (++g_signals == 1) return VK_ERROR_DEVICE_LOST;
    return g_realSignal(device, info);
}

TEST_F(DualGpuTest, AWorkerFailureStopsTheNextPresentAndShutdownDoesNotHang) {
    auto engine = hostMemoryEngine();
    g_signals = 0;
    g_realSignal = engine->vkSignalSemaphore;
    engine->vkSignalSemaphore = failFirstSignal;
    auto generator = build(1);
    std::optional<std::string> error;
    for (int n = 0; n < 8 && !error; ++n) {
        game_->frame([&](const VkPresentInfoKHR& info) {
            try {
                return generator->present(game_->queue(), 0, &info, recordingPresent);
            } catch (const std::runtime_error& e) {
                error = e.what();
                // What the present hook does: the game's request as it was.
                return game_->loaderPresent()(game_->queue(), &info);
            }
        });
    }
    ASSERT_TRUE(error) << "the worker's failure never reached a present";
    EXPECT_EQ(error->rfind("dual-GPU worker: ", 0), 0u) << *error;
    EXPECT_NE(error->find("signal consumed"), std::string::npos) << *error;
    // Every later present fails the same way.
    game_->frame([&](const VkPresentInfoKHR& info) {
        EXPECT_THROW(generator->present(game_->queue(), 0, &info, recordingPresent),
                     std::runtime_error);
        return game_->loaderPresent()(game_->queue(), &info);
    });
    game_->idle();
    mustFinish("the failed generator's teardown", std::chrono::seconds(30),
               [&] { generator.reset(); });
    engine->vkSignalSemaphore = g_realSignal;
    const auto messages = game_->destroyAndCollect();
    EXPECT_TRUE(messages.empty()) << joined(messages);
}

// The game's device lacks what the exchange needs: the constructor says
// what, and frees what it made.
PFN_vkGetMemoryHostPointerPropertiesEXT g_realPointerProperties = nullptr;
VkResult VKAPI_CALL noPointerTypes(VkDevice device, VkExternalMemoryHandleTypeFlagBits type,
                                   const void* pointer,
                                   VkMemoryHostPointerPropertiesEXT* properties) {
    const VkResult result = g_realPointerProperties(device, type, pointer, properties);
    properties->memoryTypeBits = 0;
    return result;
}
PFN_vkCreateFence g_realCreateFence = nullptr;
int g_fences = 0;
VkResult VKAPI_CALL thirdFenceFails(VkDevice device, const VkFenceCreateInfo* info,
                                    const VkAllocationCallbacks* allocator, VkFence* fence) {
    if (++g_fences == 3) return VK_ERROR_OUT_OF_HOST_MEMORY;
    return g_realCreateFence(device, info, allocator, fence);
}

TEST_F(DualGpuTest, ConstructionRefusalsSayWhatIsMissing) {
    struct Case {
        const char* what;
        std::function<void(GameDevice&)> inject;
        VkFormat format;
        std::string text;
    };
    const Case cases[] = {
        {"no host memory import", [](GameDevice& g) { g.hostMemoryImport = false; },
         VK_FORMAT_UNDEFINED,
         "the game's GPU can't import host memory (VK_EXT_external_memory_host)"},
        {"no host pointer query",
         [](GameDevice& g) { g.vkGetMemoryHostPointerPropertiesEXT = nullptr; },
         VK_FORMAT_UNDEFINED,
         "the game's GPU can't import host memory (VK_EXT_external_memory_host)"},
        {"a 16-bit format", [](GameDevice&) {}, VK_FORMAT_R5G6B5_UNORM_PACK16,
         "swapchain format 4 isn't supported for dual-GPU"},
        {"no memory type for the import",
         [](GameDevice& g) {
             g_realPointerProperties = g.vkGetMemoryHostPointerPropertiesEXT;
             g.vkGetMemoryHostPointerPropertiesEXT = noPointerTypes;
         },
         VK_FORMAT_UNDEFINED, "the game's GPU has no memory type for the shared frames"},
        {"a slot's fence",
         [](GameDevice& g) {
             g_fences = 0;
             g_realCreateFence = g.vkCreateFence;
             g.vkCreateFence = thirdFenceFails;
         },
         VK_FORMAT_UNDEFINED, "fence"},
    };
    const GameDevice original = game_->game();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.inject(game_->game());
        try {
            DualGpuSwapchain generator(1.0f, game_->game(), hostMemoryEngine(), game_->swapchain(),
                                       createInfo(c.format), 1, {});
            ADD_FAILURE() << "built";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
        }
        game_->game() = original;
    }
    // The validation layer names every object still alive when the device goes.
    const auto messages = game_->destroyAndCollect();
    EXPECT_TRUE(messages.empty()) << joined(messages);
}

// A swapchain's format crosses to the engine as the format its rule names,
// with that format's bytes in host memory: the 10-bit and half-float formats
// (lavapipe makes engine images of each, though its X11 swapchains are
// 8-bit only) as much as the 8-bit ones.
TEST_F(DualGpuTest, TheEngineWorksInTheFormatTheSwapchainFormatTravelsAs) {
    const VkExtent2D extent = game_->extent();
    for (VkFormat format : {VK_FORMAT_A2R10G10B10_UNORM_PACK32, VK_FORMAT_A2B10G10R10_UNORM_PACK32,
                            VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_B8G8R8A8_SRGB}) {
        SCOPED_TRACE(format);
        const auto rule = dualFrameFormat(format);
        ASSERT_TRUE(rule);
        DualGpuSwapchain generator(1.0f, game_->game(), hostMemoryEngine(), game_->swapchain(),
                                   createInfo(format), 1, {});
        EXPECT_EQ(DualGpuInternals::engineFormat(generator), rule->engineFormat);
        EXPECT_EQ(DualGpuInternals::hostFrameBytes(generator),
                  std::uint64_t{extent.width} * extent.height * rule->bytesPerPixel);
    }
    const auto messages = game_->destroyAndCollect();
    EXPECT_TRUE(messages.empty()) << joined(messages);
}

std::vector<std::uint8_t> readPpm(const std::string& path, std::uint32_t& width,
                                  std::uint32_t& height) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int depth = 0;
    in >> magic >> width >> height >> depth;
    in.get();
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 3);
    in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    if (magic != "P6" || depth != 255 || !in) return {};
    return pixels;
}

TEST_F(DualGpuTest, DumpsTheNamedFrameWithItsNeighboursOrNoneForZero) {
    struct Case {
        const char* frameSetting;  // KESTRELUNE_DUMP_FRAME; null: unset
        std::uint64_t frames;
        std::optional<std::uint64_t> dumped;
    };
    const Case cases[] = {
        // First, so that the colours of frames 119 and 120 do not wrap round.
        {nullptr, 122, 120},
        {"2", 4, 2},
        {"0", 4, std::nullopt},
    };
    // The game's frames so far: its colours go on counting across the cases.
    std::uint64_t drawn = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frameSetting ? c.frameSetting : "unset");
        const std::uint64_t first = drawn;
        drawn += c.frames;
        kestrelune::test::TempDir dir;
        std::unique_ptr<DualGpuSwapchain> generator;
        {
            kestrelune::test::ScopedEnv dump("KESTRELUNE_DUMP", dir.path());
            kestrelune::test::ScopedEnv frame(
                "KESTRELUNE_DUMP_FRAME",
                c.frameSetting ? std::optional<std::string>(c.frameSetting) : std::nullopt);
            generator = build(1);
        }
        testing::internal::CaptureStderr();
        for (std::uint64_t n = 0; n < c.frames; ++n)
            ASSERT_EQ(frame(*generator), VK_SUCCESS);
        const std::string err = testing::internal::GetCapturedStderr();
        game_->idle();
        generator.reset();
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
            ++files;
        if (!c.dumped) {
            EXPECT_EQ(files, 0u);
            EXPECT_EQ(err.find("dumped"), std::string::npos) << err;
            continue;
        }
        EXPECT_NE(err.find("kestrelune: dumped dual-GPU frame " + std::to_string(*c.dumped) +
                           " to " + dir.path() + "\n"),
                  std::string::npos)
            << err;
        EXPECT_EQ(files, 3u);
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        const auto previous = readPpm(dir.file("previous.ppm"), width, height);
        const auto generated = readPpm(dir.file("generated-0.ppm"), width, height);
        const auto current = readPpm(dir.file("current.ppm"), width, height);
        EXPECT_EQ(width, game_->extent().width);
        EXPECT_EQ(height, game_->extent().height);
        ASSERT_FALSE(previous.empty());
        ASSERT_FALSE(generated.empty());
        ASSERT_FALSE(current.empty());
        // Red comes first in the file, though the swapchain stores BGRA.
        EXPECT_NEAR(previous[0], redOf(first + *c.dumped - 1), 1);
        EXPECT_NEAR(current[0], redOf(first + *c.dumped), 1);
        EXPECT_GT(generated[0], previous[0]);
        EXPECT_LT(generated[0], current[0]);
        EXPECT_EQ(current[1], 0);
    }
    const auto messages = game_->destroyAndCollect();
    EXPECT_TRUE(messages.empty()) << joined(messages);
}

}  // namespace
}  // namespace test
}  // namespace kestrelune::layer
