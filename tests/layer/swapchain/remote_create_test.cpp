// Swapchain creation choosing to show the frames on the frame generation GPU,
// through the layer's entry point over the fake next layer, with a double in
// place of the remote swapchain.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/hex_text.h"
#include "common/hook_files.h"
#include "layer/device_entry.h"
#include "layer/hook/surface_windows.h"
#include "layer/instance.h"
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
using test::RemoteDouble;

// kSurface gets an xcb window in SetUp, and kUnknownSurface never does, so the window lookup for
// it fails.
const auto kSurface = reinterpret_cast<VkSurfaceKHR>(std::uintptr_t{0x7100});
const auto kUnknownSurface = reinterpret_cast<VkSurfaceKHR>(std::uintptr_t{0x7200});
// The start of the refusal line in the log; the refusal test appends a reason and "; using the
// game's GPU".
const std::string kRefused =
    "kestrelune: showing frames on the frame generation GPU isn't "
    "possible: ";

// The fixture builds an instance and a device through the layer over the fake next layer. It swaps
// the global generator builders for recording lambdas and sets a profile asking to show frames on
// a second GPU.
struct RemoteCreation : ::testing::Test {
    FakeNextLayer fake;
    VkInstance instance = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    DeviceRecord* record = nullptr;
    // Holds the real builders so TearDown can put the global ones back after every test.
    GeneratorBuilders realBuilders;
    std::string secondGpu;
    std::vector<std::string> engineRequests;
    std::vector<RemoteRequest> remoteRequests;
    std::string engineFound;                   // empty: the GPU asked for
    std::optional<std::string> remoteFailure;  // thrown by the remote builder
    // Only observing pointers: each double's ownership goes to the layer through the Owned the
    // remote builder returns.
    std::vector<RemoteDouble*> built;

    void SetUp() override {
        test::resetLayerSettings("remotegame");
        hook::removeHookFiles(::getpid());
        realBuilders = generatorBuilders();
        // Each request is recorded as "gpu performance dual present", with the bools written as 0
        // or 1. The GPU reported as found is the one asked for unless engineFound is set, which
        // lets a case pretend another GPU was found.
        generatorBuilders().engine = [this](const std::string& gpu, bool performance, bool dual,
                                            bool present) {
            engineRequests.push_back(gpu + " " + std::to_string(performance) + " " +
                                     std::to_string(dual) + " " + std::to_string(present));
            return EngineChoice{nullptr, "Second GPU", engineFound.empty() ? gpu : engineFound};
        };
        // The same-GPU and dual-GPU builders always throw, so a successful frame generation
        // swapchain here can only come from the remote builder.
        generatorBuilders().sameGpu = [](GameDevice&, const EngineChoice&,
                                         const FgRequest&) -> Owned<Generator> {
            throw std::runtime_error("no same-GPU generator here");
        };
        generatorBuilders().dualGpu = [](GameDevice&, const EngineChoice&,
                                         const VkSwapchainCreateInfoKHR&,
                                         const FgRequest&) -> Owned<Generator> {
            throw std::runtime_error("no dual-GPU generator here");
        };
        // Records every remote request before deciding, so a request made just before a failure is
        // still visible.
        generatorBuilders().remote = [this](GameDevice&, const EngineChoice&,
                                            const RemoteRequest& request) {
            remoteRequests.push_back(request);
            if (remoteFailure) throw std::runtime_error(*remoteFailure);
            auto owned = makeOwned<RemoteSwapchain, RemoteDouble>();
            built.push_back(static_cast<RemoteDouble*>(owned.get()));
            return owned;
        };

        const char* instanceExtensions[] = {"VK_KHR_surface", "VK_KHR_xcb_surface"};
        VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.apiVersion = VK_API_VERSION_1_3;
        VkInstanceCreateInfo instanceInfo{};
        instanceInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        instanceInfo.pApplicationInfo = &app;
        instanceInfo.enabledExtensionCount = 2;
        instanceInfo.ppEnabledExtensionNames = instanceExtensions;
        instance = test::createInstanceThroughLayer(fake, instanceInfo);
        ASSERT_NE(instance, VK_NULL_HANDLE);
        const char* deviceExtensions[] = {"VK_KHR_swapchain"};
        VkDeviceCreateInfo deviceInfo{};
        deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        deviceInfo.enabledExtensionCount = 1;
        deviceInfo.ppEnabledExtensionNames = deviceExtensions;
        device = test::createDeviceThroughLayer(fake, fake.physicalDevicesOf(instance).front(),
                                                deviceInfo);
        ASSERT_NE(device, VK_NULL_HANDLE);
        record = findDevice(device);
        // The remote path is only tried when the game device can share frames and import host
        // memory, so the fake device must report both.
        ASSERT_TRUE(record->gameDevice && record->gameDevice->canShareFrames &&
                    record->gameDevice->hostMemoryImport);
        // Another GPU than the game's: its UUID with the last digit changed.
        secondGpu = uuidHex(record->gameDevice->deviceUUID);
        // Flipping the last digit between '1' and '2' always yields a UUID different from the game
        // GPU's.
        secondGpu.back() = secondGpu.back() == '1' ? '2' : '1';

        fg::NativeWindow window;
        window.kind = fg::NativeWindow::kXcb;
        window.window = 0x400001;
        // Only kSurface is given a window; surfaces without one reach the "window unknown"
        // refusal.
        rememberSurfaceWindow(kSurface, window);
        // Clears setup's calls, so call counts in the tests cover swapchain creation alone.
        fake.clearCalls();

        LayerSettings& s = settings();
        std::lock_guard lock(s.mutex);
        s.active = true;
        s.frameGenReady = true;
        s.profile.name = "Game";
        // A multiplier of 3 means two generated frames per game frame, which the first test
        // expects as generatedFrames == 2.
        s.profile.multiplier = 3;
        s.profile.frameGenGpu = secondGpu;
        s.profile.displayOnFrameGenGpu = true;
        s.profile.presentMode = 2;  // mailbox
        s.profile.flowScale = 0.5;
    }

    void TearDown() override {
        generatorBuilders() = realBuilders;
        if (device) vkDestroyDevice(device, nullptr);
        if (instance) vkDestroyInstance(instance, nullptr);
        hook::removeHookFiles(::getpid());
        test::resetLayerSettings("remotegame");
    }

    static VkSwapchainCreateInfoKHR gameInfo(VkSurfaceKHR surface = kSurface) {
        VkSwapchainCreateInfoKHR info{};
        info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
        info.surface = surface;
        info.minImageCount = 3;
        info.imageFormat = VK_FORMAT_B8G8R8A8_UNORM;
        info.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
        info.imageExtent = {640, 360};
        info.imageArrayLayers = 1;
        info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
        info.presentMode = VK_PRESENT_MODE_FIFO_KHR;
        return info;
    }

    std::string note() {
        std::lock_guard lock(settings().mutex);
        return settings().note;
    }
};

TEST_F(RemoteCreation, TheGameGetsTheRemoteSwapchainAndTheGameGpuMakesNone) {
    testing::internal::CaptureStderr();
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    const VkSwapchainCreateInfoKHR info = gameInfo();
    ASSERT_EQ(vkCreateSwapchainKHR(device, &info, nullptr, &swapchain), VK_SUCCESS);
    const std::string log = testing::internal::GetCapturedStderr();

    ASSERT_EQ(built.size(), 1u);
    // The game's handle is the remote double's address, so presents and destroys through it reach
    // the layer's object, not the driver.
    EXPECT_EQ(swapchain, reinterpret_cast<VkSwapchainKHR>(static_cast<RemoteSwapchain*>(built[0])));
    EXPECT_TRUE(fake.swapchainRequests.empty()) << "nothing is made on the game's GPU";
    // Expects one engine request: the second GPU, performance off, dual on, present on.
    EXPECT_EQ(engineRequests, std::vector<std::string>{secondGpu + " 0 1 1"});
    const RemoteRequest& request = remoteRequests.at(0);
    EXPECT_EQ(request.window.window, 0x400001u);
    EXPECT_EQ(request.createInfo.imageExtent.width, 640u);
    EXPECT_EQ(request.createInfo.minImageCount, 3u) << "the game's own request";
    EXPECT_EQ(request.generatedFrames, 2u);
    EXPECT_FLOAT_EQ(request.flowScale, 0.5f);
    EXPECT_EQ(request.presentMode, VK_PRESENT_MODE_MAILBOX_KHR);
    EXPECT_EQ(request.pacing.reserved, 1u);
    EXPECT_NE(log.find("kestrelune: dual-GPU, display on Second GPU: game renders here, frames "
                       "are shown by that GPU\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(note(), "");
    {
        std::lock_guard lock(registryMutex());
        ASSERT_TRUE(record->swapchainStats.contains(swapchain));
        // The stats entry made for a remote swapchain has an image count of 0.
        EXPECT_EQ(record->swapchainStats.at(swapchain).imageCount, 0u);
        EXPECT_TRUE(record->remoteSwapchains.contains(swapchain));
    }

    // Replaced: the old one is retired, and the next layer never hears of it.
    int retiredBefore = 0;
    // Captures how many swapchains the next layer had been asked for when retirement ran; 0 proves
    // the old one is retired before the new one is requested.
    built[0]->onRetire = [&] { retiredBefore = static_cast<int>(fake.swapchainRequests.size()); };
    {
        std::lock_guard lock(settings().mutex);
        // With display on the frame generation GPU and frame generation both off, the replacement
        // goes to the next layer as an ordinary swapchain.
        settings().profile.displayOnFrameGenGpu = false;
        settings().profile.frameGen = false;
    }
    VkSwapchainCreateInfoKHR next = gameInfo();
    next.oldSwapchain = swapchain;
    VkSwapchainKHR real = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateSwapchainKHR(device, &next, nullptr, &real), VK_SUCCESS);
    EXPECT_EQ(built[0]->retired, 1);
    EXPECT_EQ(retiredBefore, 0);
    ASSERT_EQ(fake.swapchainRequests.size(), 1u);
    // The old handle belongs to the layer, so the next layer gets no oldSwapchain rather than a
    // handle it never made.
    EXPECT_EQ(fake.swapchainRequests[0].oldSwapchain, VK_NULL_HANDLE);
    vkDestroySwapchainKHR(device, swapchain, nullptr);
    vkDestroySwapchainKHR(device, real, nullptr);
    // Destroying both handles reaches the driver once, for the real swapchain; the remote one is
    // handled inside the layer.
    EXPECT_TRUE(fake.swapchainsDestroyed.size() == 1u) << "only the real one reaches the driver";
}

// The note it sets gives way to the outcome of the frame generation tried
// next, so the log line is what stays.
TEST_F(RemoteCreation, ARefusalOrFailureIsLoggedAndTheGameGpusSwapchainMade) {
    struct Case {
        const char* name;
        VkSurfaceKHR surface;
        std::string found;
        std::optional<std::string> failure;
        std::string reason;
    };
    // One case per refusal: a surface without a window, a found GPU other than the one selected,
    // and a remote builder that throws.
    const std::vector<Case> cases{
        {"window unknown", kUnknownSurface, "", std::nullopt,
         "the game's window is unknown (surface created before the layer loaded)"},
        {"another GPU found", kSurface, "0123456789abcdef0123456789abcdef", std::nullopt,
         "the selected frame generation GPU was not found"},
        {"construction failed", kSurface, "", "unsupported swapchain format",
         "unsupported swapchain format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A non-empty value makes the engine report a different GPU than the one requested, and a
        // failure makes the remote builder throw.
        engineFound = c.found;
        remoteFailure = c.failure;
        // Counting from the previous total checks that each case adds exactly one request on the
        // game's GPU.
        const std::size_t requestsBefore = fake.swapchainRequests.size();
        testing::internal::CaptureStderr();
        VkSwapchainKHR swapchain = VK_NULL_HANDLE;
        const VkSwapchainCreateInfoKHR info = gameInfo(c.surface);
        ASSERT_EQ(vkCreateSwapchainKHR(device, &info, nullptr, &swapchain), VK_SUCCESS);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(kRefused + c.reason + "; using the game's GPU\n"), std::string::npos)
            << log;
        EXPECT_EQ(fake.swapchainRequests.size(), requestsBefore + 1)
            << "the game's GPU makes the swapchain";
        {
            std::lock_guard lock(registryMutex());
            // A refused or failed remote attempt leaves no entry behind in the registry.
            EXPECT_TRUE(record->remoteSwapchains.empty());
        }
        // Destroys each case's real swapchain so the next case starts without it.
        vkDestroySwapchainKHR(device, swapchain, nullptr);
    }
}

}  // namespace
}  // namespace kestrelune::layer
