// Construction failures, each cleaned up by destroy; destroy twice; the ring
// of present slots.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/vulkan_error.h"
#include "layer/hook/window_system.h"
#include "layer/remote/presenter.h"
#include "tests/layer/remote/presenter_fixture.h"

namespace kestrelune::layer::test {
namespace {

// The format and colour space pair every construction here asks for, except the refusal test,
// which passes a 16-bit float format instead.
constexpr VkFormat kFormat = VK_FORMAT_B8G8R8A8_UNORM;
constexpr VkColorSpaceKHR kSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;

// Counts what the Presenter makes and destroys, and fails the nth call of
// one kind with VK_ERROR_OUT_OF_HOST_MEMORY.
struct Ledger {
    // The device's entries as the TableGuard saved them. Each hook forwards to these, so the
    // driver still does the real work while the ledger counts.
    static inline quorvane::motion::FunctionTable real{};
    // Successful creations per kind. A failed or refused create adds nothing here, so it needs no
    // matching destroy.
    static inline std::map<std::string, int> made;
    // Destroy calls per kind, counted before forwarding, whatever the handle is.
    static inline std::map<std::string, int> destroyed;
    // Calls are counted only for failKind, because fails checks the kind first and short-circuits.
    static inline std::map<std::string, int> calls;
    static inline std::string failKind;
    // Zero never fails anything, since the counter reaches at least one before it is compared.
    static inline int failAt = 0;
    // Calls to vkQueueWaitIdle; the failure test reads exactly one as the sign that destroy ran
    // once.
    static inline int idleWaits = 0;
    // Every fence handed to vkWaitForFences, in call order, so a test can see which slot's fence
    // was waited on first.
    static inline std::vector<VkFence> fenceWaits;

    // With failKind semaphore and failAt 7, the first six semaphore creations go through and the
    // seventh fails. The counter keeps climbing after that, so later calls go through again.
    static bool fails(const std::string& kind) {
        return kind == failKind && ++calls[kind] == failAt;
    }
    static VkResult count(const std::string& kind, VkResult result) {
        if (result == VK_SUCCESS) ++made[kind];
        return result;
    }

    static VKAPI_ATTR VkResult VKAPI_CALL createSemaphore(VkDevice d,
                                                          const VkSemaphoreCreateInfo* info,
                                                          const VkAllocationCallbacks* a,
                                                          VkSemaphore* out) {
        if (fails("semaphore")) return VK_ERROR_OUT_OF_HOST_MEMORY;
        return count("semaphore", real.vkCreateSemaphore(d, info, a, out));
    }
    static VKAPI_ATTR void VKAPI_CALL destroySemaphore(VkDevice d, VkSemaphore s,
                                                       const VkAllocationCallbacks* a) {
        ++destroyed["semaphore"];
        real.vkDestroySemaphore(d, s, a);
    }
    static VKAPI_ATTR VkResult VKAPI_CALL createFence(VkDevice d, const VkFenceCreateInfo* info,
                                                      const VkAllocationCallbacks* a,
                                                      VkFence* out) {
        if (fails("fence")) return VK_ERROR_OUT_OF_HOST_MEMORY;
        return count("fence", real.vkCreateFence(d, info, a, out));
    }
    static VKAPI_ATTR void VKAPI_CALL destroyFence(VkDevice d, VkFence f,
                                                   const VkAllocationCallbacks* a) {
        ++destroyed["fence"];
        real.vkDestroyFence(d, f, a);
    }
    static VKAPI_ATTR VkResult VKAPI_CALL createPool(VkDevice d, const VkCommandPoolCreateInfo* i,
                                                     const VkAllocationCallbacks* a,
                                                     VkCommandPool* out) {
        if (fails("pool")) return VK_ERROR_OUT_OF_HOST_MEMORY;
        return count("pool", real.vkCreateCommandPool(d, i, a, out));
    }
    static VKAPI_ATTR void VKAPI_CALL destroyPool(VkDevice d, VkCommandPool p,
                                                  const VkAllocationCallbacks* a) {
        ++destroyed["pool"];
        real.vkDestroyCommandPool(d, p, a);
    }
    // Command buffers can be failed but are never counted in made, so expectBalanced does not
    // check them.
    static VKAPI_ATTR VkResult VKAPI_CALL allocate(VkDevice d,
                                                   const VkCommandBufferAllocateInfo* info,
                                                   VkCommandBuffer* out) {
        if (fails("command buffer")) return VK_ERROR_OUT_OF_HOST_MEMORY;
        return real.vkAllocateCommandBuffers(d, info, out);
    }
    // The surface hooks take the instance, not the device, yet they sit in the same device table
    // that the guard restores.
    static VKAPI_ATTR VkResult VKAPI_CALL createSurface(VkInstance i,
                                                        const VkXcbSurfaceCreateInfoKHR* info,
                                                        const VkAllocationCallbacks* a,
                                                        VkSurfaceKHR* out) {
        if (fails("surface")) return VK_ERROR_OUT_OF_HOST_MEMORY;
        return count("surface", real.vkCreateXcbSurfaceKHR(i, info, a, out));
    }
    static VKAPI_ATTR void VKAPI_CALL destroySurface(VkInstance i, VkSurfaceKHR s,
                                                     const VkAllocationCallbacks* a) {
        ++destroyed["surface"];
        real.vkDestroySurfaceKHR(i, s, a);
    }
    static VKAPI_ATTR VkResult VKAPI_CALL createSwapchain(VkDevice d,
                                                          const VkSwapchainCreateInfoKHR* info,
                                                          const VkAllocationCallbacks* a,
                                                          VkSwapchainKHR* out) {
        if (fails("swapchain")) return VK_ERROR_OUT_OF_HOST_MEMORY;
        return count("swapchain", real.vkCreateSwapchainKHR(d, info, a, out));
    }
    static VKAPI_ATTR void VKAPI_CALL destroySwapchain(VkDevice d, VkSwapchainKHR s,
                                                       const VkAllocationCallbacks* a) {
        ++destroyed["swapchain"];
        real.vkDestroySwapchainKHR(d, s, a);
    }
    static VKAPI_ATTR VkResult VKAPI_CALL queueWaitIdle(VkQueue q) {
        ++idleWaits;
        return real.vkQueueWaitIdle(q);
    }
    static VKAPI_ATTR VkResult VKAPI_CALL waitForFences(VkDevice d, std::uint32_t n,
                                                        const VkFence* fences, VkBool32 all,
                                                        std::uint64_t timeout) {
        fenceWaits.insert(fenceWaits.end(), fences, fences + n);
        return real.vkWaitForFences(d, n, fences, all, timeout);
    }

    // The statics outlive each test, so every count, the failure setting and the recorded fences
    // are reset here. real comes from the guard, so forwarding reaches the entries as they were;
    // the guard must therefore be built before this call, which also lets it restore the table
    // over the hooks.
    static void install(quorvane::motion::Device& device, const TableGuard& guard) {
        real = guard.real();
        made.clear();
        destroyed.clear();
        calls.clear();
        failKind.clear();
        failAt = 0;
        idleWaits = 0;
        fenceWaits.clear();
        device.vkCreateSemaphore = createSemaphore;
        device.vkDestroySemaphore = destroySemaphore;
        device.vkCreateFence = createFence;
        device.vkDestroyFence = destroyFence;
        device.vkCreateCommandPool = createPool;
        device.vkDestroyCommandPool = destroyPool;
        device.vkAllocateCommandBuffers = allocate;
        device.vkCreateXcbSurfaceKHR = createSurface;
        device.vkDestroySurfaceKHR = destroySurface;
        device.vkCreateSwapchainKHR = createSwapchain;
        device.vkDestroySwapchainKHR = destroySwapchain;
        device.vkQueueWaitIdle = queueWaitIdle;
        device.vkWaitForFences = waitForFences;
    }

    // Everything made was destroyed, nothing twice.
    static void expectBalanced() {
        // Command buffers are left out, since allocate records no creations.
        for (const char* kind : {"semaphore", "fence", "pool", "surface", "swapchain"})
            EXPECT_EQ(made[kind], destroyed[kind]) << kind;
    }
};

// name becomes the test name, kind and failAt pick the call to fail, and text is the message
// expected before the result code.
struct FailureCase {
    const char* name;
    const char* kind;
    int failAt;
    const char* text;
};

// Lets gtest print a case by its name in failure output.
void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class ConstructionFailure : public PresenterTest,
                            public ::testing::WithParamInterface<FailureCase> {};

// The Presenter is built inside try, so a thrown constructor leaves no object to destroy. A
// balanced ledger then shows that the constructor released what it had made itself.
TEST_P(ConstructionFailure, ThrowsTheStepAndDestroysWhatWasMade) {
    const FailureCase& c = GetParam();
    TableGuard guard(device());
    Ledger::install(device(), guard);
    Ledger::failKind = c.kind;
    Ledger::failAt = c.failAt;
    TestWindow window(64, 48);
    try {
        Presenter presenter(device(), window.native(), kFormat, kSpace, VK_PRESENT_MODE_FIFO_KHR,
                            {64, 48});
        FAIL() << "construction went through";
    } catch (const quorvane::motion::VulkanError& e) {
        EXPECT_EQ(e.result, VK_ERROR_OUT_OF_HOST_MEMORY);
        // VK_ERROR_OUT_OF_HOST_MEMORY is -1, so the Surface case expects "create surface on the
        // frame generation GPU (VkResult -1)".
        EXPECT_EQ(std::string(e.what()), std::string(c.text) + " (VkResult -1)");
    }
    Ledger::expectBalanced();
    EXPECT_EQ(Ledger::idleWaits, 1) << "destroy ran once";
}

// failAt counts calls of one kind from the start of construction. Fence 3 fails the third fence,
// CommandBuffer 4 the fourth allocation, and SlotSemaphore 7 the seventh semaphore, after the
// shown timeline's semaphore, the first, was made.
INSTANTIATE_TEST_SUITE_P(
    EachStep, ConstructionFailure,
    ::testing::Values(
        FailureCase{"Surface", "surface", 1, "create surface on the frame generation GPU"},
        FailureCase{"ShownTimeline", "semaphore", 1, "shown timeline"},
        FailureCase{"CommandPool", "pool", 1, "present command pool"},
        FailureCase{"CommandBuffer", "command buffer", 4, "present command buffer"},
        FailureCase{"SlotSemaphore", "semaphore", 7, "semaphore"},
        FailureCase{"Fence", "fence", 3, "fence"},
        FailureCase{"Swapchain", "swapchain", 1, "swapchain on the frame generation GPU"}),
    [](const ::testing::TestParamInfo<FailureCase>& param) { return param.param.name; });

using LifecycleTest = PresenterTest;

// The refusal comes after every semaphore exists but before any swapchain: 17 semaphores made, no
// swapchain, and all of them destroyed again.
TEST_F(LifecycleTest, AFormatTheSurfaceDoesNotOfferIsRefusedWithTheGpuName) {
    TableGuard guard(device());
    Ledger::install(device(), guard);
    TestWindow window(64, 48);
    try {
        Presenter presenter(device(), window.native(), VK_FORMAT_R16G16B16A16_SFLOAT, kSpace,
                            VK_PRESENT_MODE_FIFO_KHR, {64, 48});
        FAIL() << "construction went through";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  device().gpuName + " can't show this game's output format on the window");
    }
    EXPECT_EQ(Ledger::made["swapchain"], 0);
    EXPECT_EQ(Ledger::made["semaphore"], 17);
    Ledger::expectBalanced();
}

// No ledger here; the guard alone restores the two surface entries nulled below. Kind 0, Xlib,
// Wayland and kind 7 all end in VkResult -7, VK_ERROR_EXTENSION_NOT_PRESENT.
TEST_F(LifecycleTest, WindowKindsWithoutASurfaceFunctionFailWithExtensionNotPresent) {
    TableGuard guard(device());
    device().vkCreateXlibSurfaceKHR = nullptr;
    device().vkCreateWaylandSurfaceKHR = nullptr;
    for (std::uint32_t kind : {0u, fg::NativeWindow::kXlib, fg::NativeWindow::kWayland, 7u}) {
        // A default window with only its kind set is enough, since construction stops at the
        // surface.
        fg::NativeWindow window;
        window.kind = kind;
        try {
            Presenter presenter(device(), window, kFormat, kSpace, VK_PRESENT_MODE_FIFO_KHR,
                                {64, 48});
            ADD_FAILURE() << "kind " << kind << " made a surface";
        } catch (const quorvane::motion::VulkanError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "create surface on the frame generation GPU (VkResult -7)")
                << kind;
        }
    }
}

// Reports success but no presenting support, so the refusal comes from the answer rather than from
// an error code.
struct NoSupport {
    static VKAPI_ATTR VkResult VKAPI_CALL support(VkPhysicalDevice, std::uint32_t, VkSurfaceKHR,
                                                  VkBool32* supported) {
        *supported = VK_FALSE;
        return VK_SUCCESS;
    }
};

// Each block has its own guard, so the flag and the support entry return to their saved values
// before the next block.
TEST_F(LifecycleTest, RefusalsThatNameTheGpu) {
    TestWindow window(64, 48);
    {
        TableGuard guard(device());
        device().canPresent = false;
        // The inner catch checks the message and rethrows, so EXPECT_THROW still sees the
        // exception.
        EXPECT_THROW(
            {
                try {
                    Presenter presenter(device(), window.native(), kFormat, kSpace,
                                        VK_PRESENT_MODE_FIFO_KHR, {64, 48});
                } catch (const std::runtime_error& e) {
                    EXPECT_EQ(std::string(e.what()),
                              device().gpuName + " was not set up for presenting");
                    throw;
                }
            },
            std::runtime_error);
    }
    {
        TableGuard guard(device());
        Ledger::install(device(), guard);
        // Replaced after install, so this entry bypasses the ledger while the surface hooks still
        // count.
        device().vkGetPhysicalDeviceSurfaceSupportKHR = NoSupport::support;
        EXPECT_THROW(
            {
                try {
                    Presenter presenter(device(), window.native(), kFormat, kSpace,
                                        VK_PRESENT_MODE_FIFO_KHR, {64, 48});
                } catch (const std::runtime_error& e) {
                    EXPECT_EQ(std::string(e.what()),
                              device().gpuName + " can't present to this window");
                    throw;
                }
            },
            std::runtime_error);
        // The surface was made before the support check refused it, and expectBalanced shows it
        // was destroyed again.
        EXPECT_EQ(Ledger::made["surface"], 1);
        Ledger::expectBalanced();
    }
}

TEST_F(LifecycleTest, DestroyReleasesEverythingOnceAndASecondDestroyDoesNothing) {
    TableGuard guard(device());
    Ledger::install(device(), guard);
    TestWindow window(64, 48);
    Presenter presenter(device(), window.native(), kFormat, kSpace, VK_PRESENT_MODE_FIFO_KHR,
                        {64, 48});
    ASSERT_NE(presenter.swapchain, VK_NULL_HANDLE);
    EXPECT_EQ(Ledger::made["semaphore"], 17);  // the shown timeline and two per slot
    // One fence per slot across eight slots, matching the 16 slot semaphores.
    EXPECT_EQ(Ledger::made["fence"], 8);

    presenter.destroy();
    Ledger::expectBalanced();
    EXPECT_EQ(Ledger::destroyed["surface"], 1);
    EXPECT_EQ(presenter.surface, VK_NULL_HANDLE);
    EXPECT_EQ(presenter.swapchain, VK_NULL_HANDLE);
    EXPECT_EQ(presenter.shownTimeline, VK_NULL_HANDLE);
    EXPECT_EQ(presenter.commandPool, VK_NULL_HANDLE);
    EXPECT_TRUE(presenter.images.empty());
    for (const auto& slot : presenter.slots) {
        EXPECT_EQ(slot.fence, VK_NULL_HANDLE);
        EXPECT_EQ(slot.acquired, VK_NULL_HANDLE);
        EXPECT_EQ(slot.commandBuffer, VK_NULL_HANDLE);
    }

    // A copy of the destroy counts; a second destroy must leave every one of them unchanged.
    const auto before = Ledger::destroyed;
    presenter.destroy();
    EXPECT_EQ(Ledger::destroyed, before);
}

// The Presenter and the image are made before the guard. Their construction is therefore not
// counted, and the guard's destruction removes the hooks before either of them is torn down.
TEST_F(LifecycleTest, TheNinthFrameWaitsForTheFirstFramesFenceBeforeReusingItsSlot) {
    TestWindow window(64, 48);
    Presenter presenter(device(), window.native(), kFormat, kSpace, VK_PRESENT_MODE_IMMEDIATE_KHR,
                        {64, 48});
    EngineImage image(device(), 64, 48, quadrants(64, 48));
    TableGuard guard(device());
    Ledger::install(device(), guard);
    // Eight frames take the eight slots once each, so no fence wait is needed yet.
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(presenter.presentFrame(image.image, VK_NULL_HANDLE, 0, VK_NULL_HANDLE, 0, 0.0));
    EXPECT_TRUE(Ledger::fenceWaits.empty()) << "no slot was reused yet";
    EXPECT_TRUE(presenter.slots[0].pending);
    // The ninth frame comes back to slot 0 and waits on its fence before reusing it.
    ASSERT_TRUE(presenter.presentFrame(image.image, VK_NULL_HANDLE, 0, VK_NULL_HANDLE, 0, 0.0));
    ASSERT_FALSE(Ledger::fenceWaits.empty());
    EXPECT_EQ(Ledger::fenceWaits.front(), presenter.slots[0].fence);
    EXPECT_EQ(presenter.presentCount, 9u);
}

}  // namespace
}  // namespace kestrelune::layer::test
