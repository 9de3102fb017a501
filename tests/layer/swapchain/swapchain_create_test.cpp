// Swapchain creation and destruction through the layer's entry points, with
// the fake next layer below and doubles for the objects a swapchain owns.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/hook_files.h"
#include "layer/command_table.h"
#include "layer/device_entry.h"
#include "layer/instance.h"
#include "layer/log.h"
#include "layer/queue.h"
#include "layer/registries.h"
#include "layer/settings.h"
#include "layer/swapchain/fg_build.h"
#include "layer/swapchain/swapchain_entry.h"
#include "tests/support/fake_next_layer.h"
#include "tests/support/layer_test_util.h"
#include "tests/support/swapchain_doubles.h"

namespace kestrelune::layer {
namespace {

using test::FakeNextLayer;
using test::GeneratorDouble;
using test::RemoteDouble;
using test::UpscalerDouble;

// The usage bits the tests expect the layer to add to a game swapchain's request. The unhooked
// test shows the game's usage OR'd with these as the only change, and every hooked request expects
// COLOR_ATTACHMENT plus these two.
constexpr VkImageUsageFlags kTransfer =
    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
// The exact note the status file holds when the GPU lacks the semaphore export. The log line
// expects it with a "kestrelune: " prefix and a trailing newline.
const char* const kCantShare =
    "this GPU driver can't share frames (external memory/timeline semaphores missing)";

// Called in SetUp, in TearDown and before every table case, so a hooked profile, note or
// generation from one case cannot reach the next.
void resetSettings() {
    test::resetLayerSettings("swapgame");
}

// Runs `body` on a thread of its own. A body that deadlocks on a layer lock
// would stall every later step of the test, so the program ends at once.
void mustFinish(const char* what, const std::function<void()>& body) {
    // The promise is shared with the detached thread. The thread may still be inside set_value
    // when wait_for returns, and the promise must outlive that call.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // The thread is detached rather than joined, because joining a deadlocked thread would hang
    // exactly as the body did.
    std::thread([body, done] {
        body();
        done->set_value();
    }).detach();
    // Ten seconds is far more than any of the fake-layer calls take, so a timeout means a lock was
    // never released.
    if (finished.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not finish: a lock is held while objects are destroyed\n",
                     what);
        // std::_Exit skips static destructors and atexit handlers, so a blocked thread or a held
        // layer lock cannot stall shutdown as well.
        std::_Exit(1);
    }
}

// Events of the clip recorder stand-in, whose type the layer only declares.
std::vector<std::string>* g_events = nullptr;
void recordRecorderDestroyed(ClipRecorder*) {
    if (g_events) g_events->push_back("recorder");
}
// The static char only supplies a stable, non-null address for the handle. The disposer records
// the event and never touches that address, so no ClipRecorder is ever constructed.
Owned<ClipRecorder> recorderStandIn() {
    static char storage;
    return Owned<ClipRecorder>(reinterpret_cast<ClipRecorder*>(&storage),
                               Disposer<ClipRecorder>{&recordRecorderDestroyed, nullptr});
}

// Every field of a request as text, so two requests compare with a
// readable difference.
std::string describe(const VkSwapchainCreateInfoKHR& info) {
    // 512 bytes holds every field at full width; snprintf truncates rather than overflows if it
    // ever grew past that. Pointers print by address, so two requests only compare equal when the
    // queue-family array is the same array.
    char text[512];
    std::snprintf(
        text, sizeof text,
        "flags %u surface %p images %u format %d space %d extent %ux%u layers %u "
        "usage %u sharing %d families %u/%p transform %u alpha %u mode %d clipped %u "
        "old %p",
        info.flags, static_cast<void*>(info.surface), info.minImageCount, info.imageFormat,
        info.imageColorSpace, info.imageExtent.width, info.imageExtent.height,
        info.imageArrayLayers, info.imageUsage, info.imageSharingMode, info.queueFamilyIndexCount,
        static_cast<const void*>(info.pQueueFamilyIndices), info.preTransform, info.compositeAlpha,
        info.presentMode, info.clipped, static_cast<void*>(info.oldSwapchain));
    // The char buffer converts into the returned std::string, so callers can compare two results
    // with EXPECT_EQ and see both texts on failure.
    return text;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each test gets a fresh fake next layer and creates its instance and device through the layer.
// Destruction events reach `events` through the global g_events, because the recorder disposer is
// a plain function with no fixture to capture.
struct Swapchains : ::testing::Test {
    FakeNextLayer fake;
    VkInstance instance = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    std::vector<std::string> events;

    // The engine devices and generators creation asked for, answered by
    // doubles: no engine runs over the fake next layer.
    GeneratorBuilders realBuilders;
    // std::to_string on a bool prints 0 or 1, so a same-GPU request for the fake's GPU reads as
    // its UUID text followed by " 0 0 0", and a dual request for another GPU reads as that GPU's
    // text followed by " 0 1 0".
    std::vector<std::string> engineRequests;  // "gpu performance dual present"
    std::vector<FgRequest> generatorRequests;
    // The UUID text of the device the engine double gives for a GPU text, or
    // a failure to throw.
    std::function<std::string(const std::string&)> engineFound = [](const std::string& gpu) {
        return gpu;
    };
    // Thrown only when the engine is asked for with dual set, so the fallback request for the
    // game's GPU still succeeds.
    std::optional<std::string> engineFailure;     // for the second GPU only
    std::optional<std::string> generatorFailure;  // the generator's constructor
    // What the dual-GPU builder was given: the create info and the request.
    std::vector<std::pair<VkSwapchainCreateInfoKHR, FgRequest>> dualRequests;

    // The real builders are saved before they are replaced, so TearDown can put them back.
    // g_events is pointed at this fixture's vector before any recorder could be destroyed.
    void SetUp() override {
        resetSettings();
        hook::removeHookFiles(::getpid());
        g_events = &events;
        realBuilders = generatorBuilders();
        // Records each engine request before possibly throwing, so a failed request still shows up
        // in engineRequests.
        generatorBuilders().engine = [this](const std::string& gpu, bool performance, bool dual,
                                            bool present) {
            engineRequests.push_back(gpu + " " + std::to_string(performance) + " " +
                                     std::to_string(dual) + " " + std::to_string(present));
            if (dual && engineFailure) throw std::runtime_error(*engineFailure);
            // "Fake GPU" is the name the dual-GPU log line reports ("frame generation on Fake
            // GPU"). The UUID text comes from engineFound, which may itself throw.
            return EngineChoice{nullptr, "Fake GPU", engineFound(gpu)};
        };
        // The same-GPU builder double. It records the request first, throws generatorFailure if
        // one is set, and otherwise returns a generator that logs "generator" when destroyed.
        generatorBuilders().sameGpu = [this](GameDevice&, const EngineChoice&,
                                             const FgRequest& request) {
            generatorRequests.push_back(request);
            if (generatorFailure) throw std::runtime_error(*generatorFailure);
            auto owned = makeOwned<Generator, GeneratorDouble>();
            static_cast<GeneratorDouble*>(owned.get())->onDestroy = [this] {
                logEvent("generator");
            };
            return owned;
        };
        // The dual-GPU double also keeps the create info it received, so tests can check the image
        // count and usage the layer gave the second GPU. Its generators set no onDestroy, so their
        // destruction adds no event.
        generatorBuilders().dualGpu = [this](GameDevice&, const EngineChoice&,
                                             const VkSwapchainCreateInfoKHR& createInfo,
                                             const FgRequest& request) {
            dualRequests.emplace_back(createInfo, request);
            if (generatorFailure) throw std::runtime_error(*generatorFailure);
            return makeOwned<Generator, GeneratorDouble>();
        };
    }
    // The builders are restored first, so a failed assertion cannot leave doubles installed for
    // the next test. The device is destroyed before the instance it came from. A test that
    // destroys the device itself zeroes `device`, so it is not destroyed twice.
    void TearDown() override {
        generatorBuilders() = realBuilders;
        if (device) vkDestroyDevice(device, nullptr);
        if (instance) vkDestroyInstance(instance, nullptr);
        g_events = nullptr;
        hook::removeHookFiles(::getpid());
        resetSettings();
    }

    // A game with surfaces; `sharing` false leaves the GPU without the
    // semaphore export that frame sharing needs.
    void makeDevice(bool sharing = true, bool engine = false) {
        // The extension is erased from the fake's list before the device exists, so the layer sees
        // a GPU without it. The assertion below then requires canShareFrames to follow this flag
        // exactly.
        if (!sharing)
            fake.deviceExtensions.erase(
                std::remove(fake.deviceExtensions.begin(), fake.deviceExtensions.end(),
                            "VK_KHR_external_semaphore_fd"),
                fake.deviceExtensions.end());
        const char* instanceExtensions[] = {"VK_KHR_surface", "VK_KHR_xcb_surface"};
        VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.apiVersion = VK_API_VERSION_1_3;
        // With these names the instance is the engine's own. No game device record is then
        // required, and canShareFrames is not checked.
        if (engine) {
            app.pApplicationName = "Kestrelune frame generation";
            app.pEngineName = "Kestrelune";
        }
        VkInstanceCreateInfo instanceInfo{};
        instanceInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        instanceInfo.pApplicationInfo = &app;
        // The count must match the two names in instanceExtensions.
        instanceInfo.enabledExtensionCount = 2;
        instanceInfo.ppEnabledExtensionNames = instanceExtensions;
        instance = test::createInstanceThroughLayer(fake, instanceInfo);
        ASSERT_NE(instance, VK_NULL_HANDLE);
        const char* deviceExtensions[] = {"VK_KHR_swapchain"};
        VkDeviceCreateInfo deviceInfo{};
        deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        deviceInfo.enabledExtensionCount = 1;
        deviceInfo.ppEnabledExtensionNames = deviceExtensions;
        // Uses the first physical device the fake reports. Its UUID is the text the engine
        // requests name for the game's GPU.
        device = test::createDeviceThroughLayer(fake, fake.physicalDevicesOf(instance).front(),
                                                deviceInfo);
        ASSERT_NE(device, VK_NULL_HANDLE);
        // Looked up here, before any test takes registryMutex, so record() never has to search the
        // registry while the lock is held.
        record_ = findDevice(device);
        ASSERT_TRUE(engine || record().gameDevice);
        if (!engine) {
            ASSERT_EQ(record().gameDevice->canShareFrames, sharing);
        }
        // Clears the calls made during setup, so assertions such as "no calls reached the next
        // layer" only see what the test itself did.
        fake.clearCalls();
    }

    // Found once: the tests use it with the registry lock held.
    DeviceRecord& record() { return *record_; }
    DeviceRecord* record_ = nullptr;

    // The baseline game request. Tests trace their expected numbers from it: 3 images, 640x360,
    // B8G8R8A8_UNORM (printed as format 44 in the log) and FIFO (printed as present mode 2).
    static VkSwapchainCreateInfoKHR gameInfo() {
        VkSwapchainCreateInfoKHR info{};
        info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
        info.surface = reinterpret_cast<VkSurfaceKHR>(std::uintptr_t{0x5000});
        info.minImageCount = 3;
        info.imageFormat = VK_FORMAT_B8G8R8A8_UNORM;
        info.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
        info.imageExtent = {640, 360};
        info.imageArrayLayers = 1;
        info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
        info.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
        info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
        info.presentMode = VK_PRESENT_MODE_FIFO_KHR;
        info.clipped = VK_TRUE;
        return info;
    }

    // Uses EXPECT, not ASSERT, so a wrong result is reported and whatever handle came back is
    // still returned to the caller.
    VkSwapchainKHR create(const VkSwapchainCreateInfoKHR& info, VkResult expected = VK_SUCCESS) {
        VkSwapchainKHR swapchain = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateSwapchainKHR(device, &info, nullptr, &swapchain), expected);
        return swapchain;
    }

    // Hooks the process with a profile that `tweak` adjusts.
    void hook(const std::function<void(config::Profile&)>& tweak = {}) {
        LayerSettings& s = settings();
        std::lock_guard lock(s.mutex);
        s.active = true;
        s.frameGenReady = true;
        s.profile.name = "Game";
        if (tweak) tweak(s.profile);
    }

    // Copies the entry out under the registry lock. nullopt means the layer holds no stats for the
    // handle, either because it never registered it or because it has already removed it.
    std::optional<SwapchainStats> statsOf(VkSwapchainKHR swapchain) {
        std::lock_guard lock(registryMutex());
        auto& map = record().swapchainStats;
        auto it = map.find(swapchain);
        if (it == map.end()) return std::nullopt;
        return it->second;
    }

    // Registers doubles under `swapchain` whose destruction is logged with
    // the number of swapchains the next layer destroyed by then.
    GeneratorDouble* addGenerator(VkSwapchainKHR swapchain) {
        auto owned = makeOwned<Generator, GeneratorDouble>();
        auto* generator = static_cast<GeneratorDouble*>(owned.get());
        generator->onDestroy = [this] { logEvent("generator"); };
        std::lock_guard lock(registryMutex());
        record().generators[swapchain] = std::move(owned);
        return generator;
    }
    // Same as addGenerator, but for an upscaler; its destruction logs "upscaler".
    void addUpscaler(VkSwapchainKHR swapchain) {
        auto owned = makeOwned<Upscaler, UpscalerDouble>();
        static_cast<UpscalerDouble*>(owned.get())->onDestroy = [this] { logEvent("upscaler"); };
        std::lock_guard lock(registryMutex());
        record().upscalers[swapchain] = std::move(owned);
    }
    // Snapshots the fake's counters at the moment of destruction. For example, "generator with 0
    // destroyed, 1 requested" means the generator went down after one create request reached the
    // next layer and before any swapchain was destroyed there.
    void logEvent(const std::string& what) {
        events.push_back(what + " with " + std::to_string(fake.swapchainsDestroyed.size()) +
                         " destroyed, " + std::to_string(fake.swapchainRequests.size()) +
                         " requested");
    }
};

// Without a hook the layer still adds the transfer bits and records stats and a status file.
// Generation 5 and the old note set here must be carried into those records unchanged.
TEST_F(Swapchains, AnUnhookedGameGetsOnlyTheTransferBitsAStatsEntryAndAStatusFile) {
    makeDevice();
    {
        std::lock_guard lock(settings().mutex);
        settings().note = "an older note";
        settings().generation = 5;
    }
    VkSwapchainCreateInfoKHR info = gameInfo();
    info.flags = VK_SWAPCHAIN_CREATE_MUTABLE_FORMAT_BIT_KHR;
    // A copy taken before the call, so the comparison below shows whether the layer wrote into the
    // game's own structure rather than into a copy of it.
    const VkSwapchainCreateInfoKHR untouched = info;
    testing::internal::CaptureStderr();
    VkSwapchainKHR swapchain = create(info);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(describe(info), describe(untouched)) << "the game's structure changed";
    ASSERT_EQ(fake.swapchainRequests.size(), 1u);
    VkSwapchainCreateInfoKHR expected = untouched;
    // The only difference the next layer may see is the added transfer usage; the flags, extent
    // and present mode stay as the game gave them.
    expected.imageUsage |= kTransfer;
    EXPECT_EQ(describe(fake.swapchainRequests[0]), describe(expected));
    ASSERT_EQ(fake.swapchainsCreated.size(), 1u);
    EXPECT_EQ(swapchain, fake.swapchainsCreated[0]);

    const auto stats = statsOf(swapchain);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->width, 640u);
    EXPECT_EQ(stats->height, 360u);
    EXPECT_EQ(stats->format, VK_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(stats->imageCount, fake.swapchainImageCount);
    EXPECT_EQ(stats->settingsGeneration, 5u);
    EXPECT_EQ(stats->presentsInWindow, 0u);
    // windowStart being above zero shows the stats window was stamped with a time at creation,
    // while presentsInWindow still counts zero presents.
    EXPECT_GT(stats->windowStart, 0);

    const auto status = hook::readHookStatus(::getpid());
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->active);
    EXPECT_EQ(status->width, 640u);
    EXPECT_EQ(status->height, 360u);
    EXPECT_EQ(status->note, "an older note");
    // With logging enabled the layer may write its own lines, so an empty stderr is only required
    // when logging is off.
    if (!logEnabled()) {
        EXPECT_EQ(err, "");
    }
}

// The engine shows frames on its own GPU through the same loader, so its
// device asks this layer for its commands too: it gets the next layer's, and
// its swapchains are made, counted and presented exactly as it asks,
// whatever the game's profile says.
TEST_F(Swapchains, TheEnginesOwnSwapchainsAndPresentsPassStraightThrough) {
    // The engine's own device, with a profile asking for frame generation, FSR1, half scale and
    // mailbox. All of these must be ignored for this device.
    makeDevice(true, true);
    hook([](config::Profile& p) {
        p.frameGen = true;
        p.scaling = config::kScalingFsr1;
        p.renderScale = 0.5;
        p.presentMode = config::kPresentMailbox;
    });
    // What the loader builds the engine device's dispatch from.
    const auto command = [this](const char* name) {
        const PFN_vkVoidFunction function = vkGetDeviceProcAddr(device, name);
        EXPECT_NE(function, nullptr) << name;
        return function;
    };
    const auto createSwapchain =
        reinterpret_cast<PFN_vkCreateSwapchainKHR>(command("vkCreateSwapchainKHR"));
    const auto getQueue = reinterpret_cast<PFN_vkGetDeviceQueue>(command("vkGetDeviceQueue"));
    const auto presentQueue = reinterpret_cast<PFN_vkQueuePresentKHR>(command("vkQueuePresentKHR"));
    ASSERT_TRUE(createSwapchain && getQueue && presentQueue);

    const VkSwapchainCreateInfoKHR info = gameInfo();
    testing::internal::CaptureStderr();
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    EXPECT_EQ(createSwapchain(device, &info, nullptr, &swapchain), VK_SUCCESS);
    ASSERT_EQ(fake.swapchainRequests.size(), 1u);
    // The request matches the game's exactly: no transfer bits and no mailbox, whatever the
    // profile says.
    EXPECT_EQ(describe(fake.swapchainRequests[0]), describe(info));
    EXPECT_FALSE(statsOf(swapchain));
    EXPECT_TRUE(engineRequests.empty());
    EXPECT_FALSE(hook::readHookStatus(::getpid()));

    VkQueue queue = VK_NULL_HANDLE;
    // Queue family 0, index 0.
    getQueue(device, 0, 0, &queue);
    const std::uint32_t image = 0;
    VkPresentInfoKHR present{};
    present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    present.swapchainCount = 1;
    present.pSwapchains = &swapchain;
    present.pImageIndices = &image;
    EXPECT_EQ(presentQueue(queue, &present), VK_SUCCESS);
    ASSERT_EQ(fake.presents.size(), 1u);
    EXPECT_EQ(fake.presents[0].swapchains, std::vector<VkSwapchainKHR>{swapchain});
    EXPECT_FALSE(statsOf(swapchain));
    EXPECT_FALSE(hook::readHookStatus(::getpid()));
    {
        std::lock_guard lock(registryMutex());
        // This present is not tracked as the device's last present queue, unlike a game's.
        EXPECT_EQ(record().lastPresentQueue, VK_NULL_HANDLE);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Each case gives: whether the game is hooked, the profile's mode, the modes the surface offers,
// the mode the game asked for, and the mode the next layer must receive.
TEST_F(Swapchains, HookedGamesGetTheProfilesPresentModeWhenTheSurfaceOffersIt) {
    struct Case {
        bool active;
        config::PresentMode profileMode;
        std::vector<VkPresentModeKHR> offered;
        VkPresentModeKHR gameMode;
        VkPresentModeKHR expected;
    };
    const std::vector<VkPresentModeKHR> all = {
        VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR};
    // Traced: mailbox is granted when offered; with only FIFO offered the game's IMMEDIATE is
    // kept; a FIFO profile overrides IMMEDIATE; a profile mode of 9 yields FIFO; and an unhooked
    // game keeps its own FIFO.
    const Case cases[] = {
        {true, config::kPresentMailbox, all, VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR},
        {true,
         config::kPresentMailbox,
         {VK_PRESENT_MODE_FIFO_KHR},
         VK_PRESENT_MODE_IMMEDIATE_KHR,
         VK_PRESENT_MODE_IMMEDIATE_KHR},
        {true, config::kPresentFifo, all, VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_FIFO_KHR},
        {true, 9, all, VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR},
        {false, config::kPresentMailbox, all, VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_FIFO_KHR},
    };
    // A device without frame sharing, so the requests differ from the game's only in the transfer
    // usage and the present mode.
    makeDevice(false);
    for (const Case& c : cases) {
        // Reset before hooking, so the unhooked last case really runs without the previous case's
        // active profile.
        resetSettings();
        if (c.active) hook([&](config::Profile& p) { p.presentMode = c.profileMode; });
        fake.presentModes = c.offered;
        fake.swapchainRequests.clear();
        VkSwapchainCreateInfoKHR info = gameInfo();
        info.presentMode = c.gameMode;
        testing::internal::CaptureStderr();
        create(info);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(fake.swapchainRequests.size(), 1u);
        EXPECT_EQ(fake.swapchainRequests[0].presentMode, c.expected) << c.profileMode;
        if (c.active) {
            // Format 44 is the numeric value of B8G8R8A8_UNORM from gameInfo, and the mode is
            // printed as its numeric enum value.
            EXPECT_NE(err.find("kestrelune: swapchain 640x360, format 44, 3 images, present mode " +
                               std::to_string(c.expected) + " (hooked)\n"),
                      std::string::npos)
                << err;
        }
    }
}

// Each case lists the multiplier, whether another GPU is named, the surface's maxImageCount (0
// meaning no limit, as in Vulkan), surface present-timing support, and the expected image count
// and timing flag.
TEST_F(Swapchains, AGameThatWantsFrameGenerationGetsImagesAndPresentTiming) {
    struct Case {
        const char* what;
        std::int32_t multiplier;
        bool otherGpu;
        std::uint32_t surfaceMax;
        bool surfaceTiming;
        std::uint32_t images;
        bool timingFlag;
    };
    // Traced from the game's 3 images: multiplier 3 asks 6, a surface maximum of 5 caps it to 5, a
    // second GPU adds one for 7, and multiplier 8 stops at 8. The timing flag follows the
    // surface's support in every case.
    const Case cases[] = {
        {"M 3 on the game's GPU", 3, false, 8, true, 6, true},
        {"the surface's maximum", 3, false, 5, false, 5, false},
        {"a second GPU needs one more", 3, true, 0, false, 7, false},
        {"capped at 8", 8, false, 0, true, 8, true},
    };
    makeDevice();
    for (const Case& c : cases) {
        resetSettings();
        hook([&](config::Profile& p) {
            p.multiplier = c.multiplier;
            if (c.otherGpu) p.frameGenGpu = "ffeeddccbbaa99887766554433221100";
        });
        fake.surfaceCapabilities.maxImageCount = c.surfaceMax;
        fake.surfacePresentTiming = c.surfaceTiming;
        // Timing capabilities are reported as supported in every case, so whether the flag is set
        // depends only on fake.surfacePresentTiming.
        fake.presentTimingCapabilities.presentTimingSupported = VK_TRUE;
        fake.presentTimingCapabilities.presentStageQueries = 0x1;
        fake.swapchainRequests.clear();
        testing::internal::CaptureStderr();
        VkSwapchainKHR swapchain = create(gameInfo());
        // The log is captured only to keep it off the test output; its contents are not checked
        // here.
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(fake.swapchainRequests.size(), 1u) << c.what;
        const VkSwapchainCreateInfoKHR& request = fake.swapchainRequests[0];
        EXPECT_EQ(request.minImageCount, c.images) << c.what;
        EXPECT_EQ((request.flags & VK_SWAPCHAIN_CREATE_PRESENT_TIMING_BIT_EXT) != 0, c.timingFlag)
            << c.what;
        EXPECT_EQ(request.imageUsage, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | kTransfer);
        // Without an upscaler the game's extent stays.
        EXPECT_EQ(request.imageExtent.width, 640u);
        const auto status = hook::readHookStatus(::getpid());
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->active);
        EXPECT_EQ(status->note, "") << c.what;
        // Each case's swapchain is destroyed, so registered objects and stats do not pile up
        // across cases.
        vkDestroySwapchainKHR(device, swapchain, nullptr);
    }
}

// A single queued result makes the next layer refuse the first request, which carries the
// present-timing flag. The layer's second request must be the game's own, unaltered.
TEST_F(Swapchains, ARefusedWorkingCopyIsRetriedWithTheGamesOwnRequest) {
    makeDevice();
    hook();
    fake.surfacePresentTiming = true;
    fake.presentTimingCapabilities.presentTimingSupported = VK_TRUE;
    fake.presentTimingCapabilities.presentStageQueries = 0x4;
    fake.swapchainResults = {VK_ERROR_INITIALIZATION_FAILED};
    const VkSwapchainCreateInfoKHR info = gameInfo();
    testing::internal::CaptureStderr();
    VkSwapchainKHR swapchain = create(info);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(fake.swapchainRequests.size(), 2u);
    EXPECT_NE(fake.swapchainRequests[0].flags & VK_SWAPCHAIN_CREATE_PRESENT_TIMING_BIT_EXT, 0u);
    EXPECT_EQ(describe(fake.swapchainRequests[1]), describe(info));
    EXPECT_NE(swapchain, VK_NULL_HANDLE);
    const auto stats = statsOf(swapchain);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->width, 640u);
    // Even after the retry the swapchain is reported as hooked, with the game's 3 images and FIFO,
    // printed as mode 2.
    EXPECT_NE(err.find("3 images, present mode 2 (hooked)"), std::string::npos) << err;

    // Both refused: the second answer reaches the game and nothing is
    // registered or reported.
    resetSettings();
    fake.swapchainRequests.clear();
    fake.swapchainResults = {VK_ERROR_INITIALIZATION_FAILED, VK_ERROR_OUT_OF_DEVICE_MEMORY};
    // The status file is removed first, so its absence afterwards shows this failed creation wrote
    // none.
    hook::removeHookFiles(::getpid());
    VkSwapchainKHR none = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateSwapchainKHR(device, &info, nullptr, &none), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_EQ(fake.swapchainRequests.size(), 2u);
    EXPECT_FALSE(hook::readHookStatus(::getpid()));
    std::lock_guard lock(registryMutex());
    // The one entry left is the first part's swapchain; the failed creation added nothing.
    EXPECT_EQ(record().swapchainStats.size(), 1u);
}

// The GPU cannot share frames, yet the profile asks for frame generation. The creation falls back
// to the game's settings and leaves a note explaining why.
TEST_F(Swapchains, FrameGenerationOnAGpuThatCannotShareFramesIsNoted) {
    makeDevice(false);
    hook();
    {
        std::lock_guard lock(settings().mutex);
        settings().note = "an older note";
    }
    testing::internal::CaptureStderr();
    VkSwapchainKHR first = create(gameInfo());
    std::string err = testing::internal::GetCapturedStderr();
    // No frame generation: the game's own image count, and no engine.
    EXPECT_EQ(fake.swapchainRequests.at(0).minImageCount, 3u);
    EXPECT_TRUE(engineRequests.empty());
    const auto status = hook::readHookStatus(::getpid());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->note, kCantShare);
    EXPECT_EQ(status->profile, "Game");
    // The game's own output says why, once: a rebuilt swapchain repeats nothing.
    EXPECT_TRUE(has(err, std::string("kestrelune: ") + kCantShare + "\n")) << err;
    VkSwapchainCreateInfoKHR again = gameInfo();
    // Recreating over the first swapchain must not print the same reason a second time.
    again.oldSwapchain = first;
    testing::internal::CaptureStderr();
    create(again);
    err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(has(err, kCantShare)) << err;
}

// The old swapchain's objects are destroyed during the new creation. Both events show 1 request,
// so they ran before the replacement reached the next layer, with the upscaler before the
// generator.
TEST_F(Swapchains, TheOldSwapchainLosesItsObjectsBeforeTheNewOneIsMade) {
    makeDevice();
    VkSwapchainKHR old = create(gameInfo());
    addGenerator(old);
    addUpscaler(old);
    VkSwapchainCreateInfoKHR info = gameInfo();
    info.oldSwapchain = old;
    VkSwapchainKHR swapchain = create(info);
    EXPECT_EQ(events, (std::vector<std::string>{"upscaler with 0 destroyed, 1 requested",
                                                "generator with 0 destroyed, 1 requested"}));
    ASSERT_EQ(fake.swapchainRequests.size(), 2u);
    EXPECT_EQ(fake.swapchainRequests[1].oldSwapchain, old);
    // Stats move from the old handle to the new one at recreation, even though the old swapchain
    // itself still exists.
    EXPECT_FALSE(statsOf(old));
    EXPECT_TRUE(statsOf(swapchain));
    // The old swapchain itself stays until the game destroys it.
    EXPECT_TRUE(fake.swapchainsDestroyed.empty());
}

// The handle is the remote double's address, a swapchain the next layer never made. It is retired
// before any request is sent and replaced by a null oldSwapchain in the first request and in the
// retry.
TEST_F(Swapchains, AnOldRemoteSwapchainIsRetiredAndNeverNamedToTheNextLayer) {
    makeDevice();
    auto owned = makeOwned<RemoteSwapchain, RemoteDouble>();
    auto* remote = static_cast<RemoteDouble*>(owned.get());
    auto handle = reinterpret_cast<VkSwapchainKHR>(remote);
    remote->onRetire = [this] { logEvent("retired"); };
    {
        std::lock_guard lock(registryMutex());
        record().remoteSwapchains[handle] = std::move(owned);
    }
    // The first request is refused, so the retry can be checked for the same omission.
    fake.swapchainResults = {VK_ERROR_INITIALIZATION_FAILED};
    VkSwapchainCreateInfoKHR info = gameInfo();
    info.oldSwapchain = handle;
    create(info);
    EXPECT_EQ(events, (std::vector<std::string>{"retired with 0 destroyed, 0 requested"}));
    ASSERT_EQ(fake.swapchainRequests.size(), 2u);
    EXPECT_EQ(fake.swapchainRequests[0].oldSwapchain, VK_NULL_HANDLE);
    EXPECT_EQ(fake.swapchainRequests[1].oldSwapchain, VK_NULL_HANDLE);
    std::lock_guard lock(registryMutex());
    // Retiring keeps the remote swapchain registered; only destroying it removes the entry.
    EXPECT_EQ(record().remoteSwapchains.count(handle), 1u);
}

// Destruction takes down the generator, then the upscaler, then the recorder. Each event shows 0
// destroyed, so all of them finish before the next layer destroys the swapchain, and every
// per-swapchain entry is cleared.
TEST_F(Swapchains, DestructionTakesTheObjectsDownInOrderBeforeTheSwapchain) {
    makeDevice();
    VkSwapchainKHR swapchain = create(gameInfo());
    addGenerator(swapchain);
    addUpscaler(swapchain);
    {
        std::lock_guard lock(registryMutex());
        record().recorders[swapchain] = recorderStandIn();
        record().recordingRefused.insert(swapchain);
    }
    vkDestroySwapchainKHR(device, swapchain, nullptr);
    EXPECT_EQ(events,
              (std::vector<std::string>{"generator with 0 destroyed, 1 requested",
                                        "upscaler with 0 destroyed, 1 requested", "recorder"}));
    EXPECT_EQ(fake.swapchainsDestroyed, std::vector<VkSwapchainKHR>{swapchain});
    EXPECT_FALSE(statsOf(swapchain));
    std::lock_guard lock(registryMutex());
    EXPECT_TRUE(record().generators.empty());
    EXPECT_TRUE(record().upscalers.empty());
    EXPECT_TRUE(record().recorders.empty());
    EXPECT_TRUE(record().recordingRefused.empty());
}

// A remote handle is torn down entirely inside the layer: its double is destroyed and its stats
// removed, and no call reaches the next layer.
TEST_F(Swapchains, DestroyingARemoteHandleNullOrUnknownDevice) {
    makeDevice();
    auto owned = makeOwned<RemoteSwapchain, RemoteDouble>();
    auto* remote = static_cast<RemoteDouble*>(owned.get());
    auto handle = reinterpret_cast<VkSwapchainKHR>(remote);
    remote->onDestroy = [this] { logEvent("remote"); };
    {
        std::lock_guard lock(registryMutex());
        record().remoteSwapchains[handle] = std::move(owned);
        record().swapchainStats[handle] = SwapchainStats{};
    }
    vkDestroySwapchainKHR(device, handle, nullptr);
    EXPECT_EQ(events, (std::vector<std::string>{"remote with 0 destroyed, 0 requested"}));
    EXPECT_FALSE(statsOf(handle));
    EXPECT_TRUE(fake.calls().empty());

    // A null handle is passed through to the next layer as given, so it shows up in
    // swapchainsDestroyed.
    vkDestroySwapchainKHR(device, VK_NULL_HANDLE, nullptr);
    EXPECT_EQ(fake.swapchainsDestroyed, std::vector<VkSwapchainKHR>{VK_NULL_HANDLE});

    fake.clearCalls();
    // A device object the layer has never registered.
    test::FakeObject stranger{&stranger, 0};
    vkDestroySwapchainKHR(reinterpret_cast<VkDevice>(&stranger), VK_NULL_HANDLE, nullptr);
    VkSwapchainKHR out = VK_NULL_HANDLE;
    const VkSwapchainCreateInfoKHR info = gameInfo();
    // An unknown device gets INITIALIZATION_FAILED on creation, and neither call reaches the next
    // layer.
    EXPECT_EQ(vkCreateSwapchainKHR(reinterpret_cast<VkDevice>(&stranger), &info, nullptr, &out),
              VK_ERROR_INITIALIZATION_FAILED);
    EXPECT_TRUE(fake.calls().empty());
}

// Destructors of swapchain objects may look records up (and wait for the
// GPU, and join threads): none may run under the registry lock.
TEST_F(Swapchains, ObjectsAreDestroyedWithTheRegistryLockReleased) {
    makeDevice();
    int lookups = 0;
    auto looksUp = [&](VkSwapchainKHR swapchain) {
        // Replaces the onDestroy that addGenerator installed with one that counts successful
        // device lookups.
        addGenerator(swapchain)->onDestroy = [&] {
            if (findDevice(device)) ++lookups;
        };
    };

    VkSwapchainKHR first = create(gameInfo());
    looksUp(first);
    mustFinish("swapchain destruction", [&] { vkDestroySwapchainKHR(device, first, nullptr); });

    VkSwapchainKHR old = create(gameInfo());
    looksUp(old);
    VkSwapchainCreateInfoKHR info = gameInfo();
    info.oldSwapchain = old;
    mustFinish("swapchain recreation", [&] { create(info); });

    // This generator is destroyed by device destruction, after the device's record has already
    // been removed.
    looksUp(create(gameInfo()));
    mustFinish("device destruction", [&] { vkDestroyDevice(device, nullptr); });
    // Zeroed so TearDown does not destroy the device again.
    device = VK_NULL_HANDLE;
    // Only the first two destructions find the record; the one during device destruction does not.
    EXPECT_EQ(lookups, 2);  // the device's own record is gone by the last one
}

// A GPU the profile names that cannot generate leaves frame generation on
// the game's own; the note says why, and is no log line.
TEST_F(Swapchains, FrameGenerationRunsOnTheGamesGpuWithANoteWhenAnotherIsNamed) {
    // gameGpu is the UUID text engine requests give for the fake's GPU, and `other` is a GPU the
    // profile may name.
    const std::string gameGpu = "0102030405060708090a0b0c0d0e0f10";
    const std::string other = "ffeeddccbbaa99887766554433221100";
    struct Case {
        const char* what;
        std::string frameGenGpu;
        bool hostImport;
        VkFormat format;
        std::optional<std::string> failure;
        bool foundElsewhere;  // the engine device is on another GPU than named
        std::string note;
        std::vector<std::string> engines;
    };
    const std::string game = gameGpu + " 0 0 0";
    const std::string dual = other + " 0 1 0";
    // Traced: with no GPU named, or the game's own named, only the game engine is asked for.
    // Missing host import or an unsupported format skip the second GPU without asking for it. A
    // throwing second device, or an engine found on the game's GPU, ask for the second GPU first
    // and then the game's GPU, each with its note.
    const Case cases[] = {
        {"none named", "", true, VK_FORMAT_B8G8R8A8_UNORM, {}, false, "", {game}},
        {"the game's own", gameGpu, true, VK_FORMAT_B8G8R8A8_UNORM, {}, false, "", {game}},
        {"no host memory import",
         other,
         false,
         VK_FORMAT_B8G8R8A8_UNORM,
         {},
         false,
         "dual-GPU needs host memory import on the game's GPU; using the game's GPU",
         {game}},
        {"a format outside the table",
         other,
         true,
         VK_FORMAT_R5G6B5_UNORM_PACK16,
         {},
         false,
         "dual-GPU doesn't support this swapchain format yet; using the game's GPU",
         {game}},
        {"the second GPU's device fails",
         other,
         true,
         VK_FORMAT_A2B10G10R10_UNORM_PACK32,
         "no queue",
         false,
         "the selected frame generation GPU can't be used (no queue); using the game's GPU",
         {dual, game}},
        {"no such GPU",
         other,
         true,
         VK_FORMAT_R16G16B16A16_SFLOAT,
         {},
         true,
         "the selected frame generation GPU was not found; using the game's GPU",
         {dual, game}},
    };
    makeDevice();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetSettings();
        hook([&](config::Profile& p) { p.frameGenGpu = c.frameGenGpu; });
        // Written straight into the device record, which makeDevice found before any lock is held.
        record().gameDevice->hostMemoryImport = c.hostImport;
        engineFailure = c.failure;
        // Returning gameGpu when asked for another GPU is what makes the named GPU count as not
        // found.
        engineFound = [&](const std::string& gpu) { return c.foundElsewhere ? gameGpu : gpu; };
        engineRequests.clear();
        generatorRequests.clear();
        VkSwapchainCreateInfoKHR info = gameInfo();
        info.imageFormat = c.format;
        testing::internal::CaptureStderr();
        VkSwapchainKHR swapchain = create(info);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(engineRequests, c.engines);
        ASSERT_EQ(generatorRequests.size(), 1u);
        // dualRequests is never cleared in this test, so this requires that no case ever reached
        // the dual builder.
        EXPECT_TRUE(dualRequests.empty());
        {
            std::lock_guard lock(registryMutex());
            EXPECT_EQ(record().generators.count(swapchain), 1u);
        }
        // FIFO from gameInfo gives fixed pacing with V-Sync, and the default multiplier reads as
        // 2x (1 generated per frame) in every case.
        EXPECT_TRUE(has(err,
                        "kestrelune: pacing: fixed with V-Sync, present timing unavailable\n"
                        "kestrelune: frame generation on: 640x360, 2x (1 generated per "
                        "frame)\n"))
            << err;
        const auto status = hook::readHookStatus(::getpid());
        ASSERT_TRUE(status);
        EXPECT_EQ(status->note, c.note);
        if (!c.note.empty()) {
            // The note goes to the status file only and is never printed.
            EXPECT_FALSE(has(err, c.note)) << err;
        }
        vkDestroySwapchainKHR(device, swapchain, nullptr);
    }
}

// A second GPU that is found and can take the frames generates them; a
// generator that cannot start there does not fall back to the game's GPU.
TEST_F(Swapchains, TheNamedSecondGpuGeneratesTheFrames) {
    // With the second GPU found and host import available, the dual builder gets the whole job. If
    // it throws, the same-GPU builder is never tried and the swapchain is left without a
    // generator.
    const std::string other = "ffeeddccbbaa99887766554433221100";
    struct Case {
        const char* what;
        std::optional<std::string> generatorThrows;
        std::string note;
    };
    const Case cases[] = {
        {"built", {}, ""},
        {"its constructor throws", "swapchain format 4 isn't supported for dual-GPU",
         "frame generation could not start: swapchain format 4 isn't supported for dual-GPU"},
    };
    makeDevice();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetSettings();
        hook([&](config::Profile& p) {
            p.frameGenGpu = other;
            p.multiplier = 3;
            p.flowScale = 0.5;
        });
        generatorFailure = c.generatorThrows;
        engineRequests.clear();
        generatorRequests.clear();
        dualRequests.clear();
        VkSwapchainCreateInfoKHR info = gameInfo();
        // The HDR color space must reach the dual builder unchanged.
        info.imageColorSpace = VK_COLOR_SPACE_HDR10_ST2084_EXT;
        testing::internal::CaptureStderr();
        VkSwapchainKHR swapchain = create(info);
        const std::string err = testing::internal::GetCapturedStderr();
        // Only the second GPU's engine device is made.
        EXPECT_EQ(engineRequests, std::vector<std::string>{other + " 0 1 0"});
        EXPECT_TRUE(generatorRequests.empty());
        ASSERT_EQ(dualRequests.size(), 1u);
        // Multiplier 3 gives 2 generated frames. The image count of 7 is one more than the 6 the
        // same multiplier asks on a single GPU.
        const auto& [createInfo, request] = dualRequests[0];
        EXPECT_EQ(createInfo.imageColorSpace, VK_COLOR_SPACE_HDR10_ST2084_EXT);
        EXPECT_EQ(createInfo.imageFormat, VK_FORMAT_B8G8R8A8_UNORM);
        EXPECT_EQ(createInfo.imageUsage, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | kTransfer);
        EXPECT_EQ(createInfo.minImageCount, 7u);  // one more for the held real frame
        EXPECT_EQ(request.swapchain, swapchain);
        EXPECT_EQ(request.generatedFrames, 2u);
        EXPECT_EQ(request.flowScale, 0.5f);
        {
            std::lock_guard lock(registryMutex());
            // A throwing builder leaves no generator registered, and neither the dual-GPU line nor
            // the "frame generation on" line is printed.
            EXPECT_EQ(record().generators.count(swapchain), c.generatorThrows ? 0u : 1u);
        }
        EXPECT_EQ(
            has(err, "kestrelune: dual-GPU: game on this GPU, frame generation on Fake GPU\n"),
            !c.generatorThrows)
            << err;
        EXPECT_EQ(has(err, "frame generation on: 640x360, 3x (2 generated per frame)"),
                  !c.generatorThrows)
            << err;
        const auto status = hook::readHookStatus(::getpid());
        ASSERT_TRUE(status);
        EXPECT_EQ(status->note, c.note);
        vkDestroySwapchainKHR(device, swapchain, nullptr);
    }
}

// Showing the frames on the second GPU that cannot start leaves its reason
// to the status, unless a later step of the same creation notes another.
TEST_F(Swapchains, DisplayOnTheSecondGpuThatCannotStartIsTheCreationsNote) {
    const std::string other = "ffeeddccbbaa99887766554433221100";
    // The reason display on the second GPU is refused, because the game's window is unknown. It is
    // printed on every case and is the status note only when nothing later notes another reason.
    const std::string refused =
        "display on the frame generation GPU failed: the game's window is unknown (surface "
        "created before the layer loaded)";
    struct Case {
        const char* what;
        VkFormat format;
        std::optional<std::string> generatorThrows;
        std::string note;
    };
    // Traced: when dual-GPU generation follows, the display reason stays the note. An unsupported
    // format replaces it with the format note, and a throwing generator replaces it with "could
    // not start".
    const Case cases[] = {
        {"dual-GPU generation follows", VK_FORMAT_B8G8R8A8_UNORM, {}, refused},
        {"dual-GPU refuses the format",
         VK_FORMAT_R5G6B5_UNORM_PACK16,
         {},
         "dual-GPU doesn't support this swapchain format yet; using the game's GPU"},
        {"the generator cannot start", VK_FORMAT_B8G8R8A8_UNORM, "no memory",
         "frame generation could not start: no memory"},
    };
    makeDevice();
    // Host import is on for every case, so only the format or the generator can stop the dual
    // path.
    record().gameDevice->hostMemoryImport = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetSettings();
        hook([&](config::Profile& p) {
            p.frameGenGpu = other;
            p.displayOnFrameGenGpu = true;
        });
        generatorFailure = c.generatorThrows;
        VkSwapchainCreateInfoKHR info = gameInfo();
        info.imageFormat = c.format;
        testing::internal::CaptureStderr();
        VkSwapchainKHR swapchain = create(info);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(has(err,
                        "kestrelune: showing frames on the frame generation GPU isn't possible: "
                        "the game's window is unknown (surface created before the layer "
                        "loaded); using the game's GPU\n"))
            << err;
        const auto status = hook::readHookStatus(::getpid());
        ASSERT_TRUE(status);
        EXPECT_EQ(status->note, c.note);
        vkDestroySwapchainKHR(device, swapchain, nullptr);
    }
}

// The generator request is taken from the swapchain as actually created. Its format, extent, usage
// with transfer bits, and pacing follow the profile and the present mode that was granted.
TEST_F(Swapchains, TheGeneratorIsBuiltForTheSwapchainAsCreated) {
    makeDevice();
    hook([](config::Profile& p) {
        p.adaptive = true;
        p.multiplier = 2;
        p.maxMultiplier = 3;
        p.minBaseFps = 40;
        p.flowScale = 0.5;
        p.performanceMode = true;
        p.presentMode = config::kPresentMailbox;
    });
    fake.presentModes = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR};
    testing::internal::CaptureStderr();
    VkSwapchainKHR swapchain = create(gameInfo());
    const std::string err = testing::internal::GetCapturedStderr();
    // The fake GPU's UUID text with performance set, and neither dual nor present set.
    EXPECT_EQ(engineRequests, std::vector<std::string>{"0102030405060708090a0b0c0d0e0f10 1 0 0"});
    ASSERT_EQ(generatorRequests.size(), 1u);
    const FgRequest& r = generatorRequests[0];
    EXPECT_EQ(r.swapchain, swapchain);
    EXPECT_EQ(r.format, VK_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(r.extent.width, 640u);
    EXPECT_EQ(r.extent.height, 360u);
    EXPECT_EQ(r.usage, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | kTransfer);
    // The log reads 3x with 2 generated frames, which follows maxMultiplier 3 rather than
    // multiplier 2.
    EXPECT_EQ(r.generatedFrames, 2u);
    EXPECT_EQ(r.flowScale, 0.5f);
    EXPECT_TRUE(r.pacing.adaptive);
    EXPECT_EQ(r.pacing.reserved, 1u);
    EXPECT_EQ(r.pacing.minBaseFps, 40);
    // Mailbox is offered and granted, so pacing runs without V-Sync.
    EXPECT_FALSE(r.pacing.vsync);  // mailbox
    EXPECT_FALSE(r.pacing.presentTiming);
    // The lines in the order a reader of the log expects them.
    const auto pacing = err.find(
        "kestrelune: pacing: adaptive (fills the refresh rate), present "
        "timing unavailable\n");
    const auto on = err.find(
        "kestrelune: frame generation on: 640x360, 3x (2 generated per "
        "frame)\n");
    const auto created = err.find("kestrelune: swapchain 640x360");
    ASSERT_NE(pacing, std::string::npos) << err;
    ASSERT_NE(on, std::string::npos) << err;
    ASSERT_NE(created, std::string::npos) << err;
    // The pacing line comes before the "frame generation on" line, which comes before the
    // swapchain line.
    EXPECT_LT(pacing, on);
    EXPECT_LT(on, created);
}

// A generator that cannot start costs the game nothing but frame generation.
TEST_F(Swapchains, AGeneratorThatCannotStartLeavesTheSwapchainWithoutOne) {
    struct Case {
        const char* what;
        bool engineThrows;
        std::optional<std::string> generatorThrows;
        std::string text;
    };
    // One case has the generator throw; the other has the engine lookup throw. Both must give the
    // same "could not start" note, with the exception's text after it.
    const Case cases[] = {
        {"the generator", false, "swapchain has no transfer usage",
         "swapchain has no transfer usage"},
        {"the engine device", true, {}, "no engine here"},
    };
    makeDevice();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetSettings();
        hook();
        generatorFailure = c.generatorThrows;
        if (c.engineThrows)
            engineFound = [](const std::string&) -> std::string {
                throw std::runtime_error("no engine here");
            };
        testing::internal::CaptureStderr();
        VkSwapchainKHR swapchain = create(gameInfo());
        const std::string err = testing::internal::GetCapturedStderr();
        // The swapchain is still created and its stats registered; only the generator is missing.
        EXPECT_NE(swapchain, VK_NULL_HANDLE);
        EXPECT_TRUE(statsOf(swapchain));
        {
            std::lock_guard lock(registryMutex());
            EXPECT_TRUE(record().generators.empty());
        }
        const std::string note = "frame generation could not start: " + c.text;
        EXPECT_TRUE(has(err, "kestrelune: " + note + "\n")) << err;
        // Neither the success line nor the pacing line is printed when no generator starts.
        EXPECT_FALSE(has(err, "frame generation on:")) << err;
        EXPECT_FALSE(has(err, "pacing:")) << err;
        const auto status = hook::readHookStatus(::getpid());
        ASSERT_TRUE(status);
        EXPECT_EQ(status->note, note);
        vkDestroySwapchainKHR(device, swapchain, nullptr);
    }
}

// The first attempt retired the old swapchain even though it failed: a
// retired swapchain may not be named again.
TEST_F(Swapchains, TheRetryOfARefusedRequestNamesNoOldSwapchain) {
    makeDevice();
    hook();
    VkSwapchainKHR old = create(gameInfo());
    // The setup creation is cleared from the recorded requests, so the indexes below refer only to
    // the recreation.
    fake.swapchainRequests.clear();
    generatorRequests.clear();
    // The first request, the layer's working copy naming the old swapchain, is refused, which
    // forces the retry.
    fake.swapchainResults = {VK_ERROR_INITIALIZATION_FAILED};
    VkSwapchainCreateInfoKHR info = gameInfo();
    info.oldSwapchain = old;
    testing::internal::CaptureStderr();
    VkSwapchainKHR swapchain = create(info);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(fake.swapchainRequests.size(), 2u);
    EXPECT_EQ(fake.swapchainRequests[0].oldSwapchain, old);
    // The retry is the game's request with oldSwapchain cleared and nothing else changed, so it
    // carries no transfer usage.
    VkSwapchainCreateInfoKHR expected = info;
    expected.oldSwapchain = VK_NULL_HANDLE;
    EXPECT_EQ(describe(fake.swapchainRequests[1]), describe(expected));
    // The retried swapchain has only the game's usage; the generator is
    // asked with that and refuses it by itself.
    ASSERT_EQ(generatorRequests.size(), 1u);
    EXPECT_EQ(generatorRequests[0].swapchain, swapchain);
    // The usage is the game's COLOR_ATTACHMENT alone. The real builder would refuse this itself,
    // as the "swapchain has no transfer usage" case elsewhere shows.
    EXPECT_EQ(generatorRequests[0].usage, VkImageUsageFlags{VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT});
    // The old swapchain's stats are gone even though its creation needed a retry.
    EXPECT_FALSE(statsOf(old));
}

}  // namespace
}  // namespace kestrelune::layer
