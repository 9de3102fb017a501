// Frames shown in a real window on the test X server: copied when the sizes
// match, scaled otherwise, re-created on a resize, dropped while the window
// has no size.
#include <gtest/gtest.h>

#include <ostream>
#include <utility>
#include <vector>

#include "engine/vulkan_error.h"
#include "layer/remote/presenter.h"
#include "tests/layer/remote/presenter_fixture.h"

namespace kestrelune::layer::test {
namespace {

// The swapchain format used throughout; test images are read back four bytes per pixel and
// compared as blue, green, red.
constexpr VkFormat kFormat = VK_FORMAT_B8G8R8A8_UNORM;
constexpr VkColorSpaceKHR kSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;

using ShowTest = PresenterTest;

// Which transfer each present recorded.
struct Transfers {
    // The device table as it was before install, so each replacement can forward to the driver's
    // real command after recording it.
    static inline quorvane::motion::FunctionTable real{};
    // Inline statics outlive a single test, so install resets them before each test that reads
    // them.
    static inline int copies = 0;
    // One entry per recorded blit, holding its filter, in call order.
    static inline std::vector<VkFilter> blits;
    // Counts the copy and still records the real one, so the window really receives the frame.
    static VKAPI_ATTR void VKAPI_CALL copy(VkCommandBuffer cb, VkImage src, VkImageLayout srcLayout,
                                           VkImage dst, VkImageLayout dstLayout, std::uint32_t n,
                                           const VkImageCopy* regions) {
        ++copies;
        real.vkCmdCopyImage(cb, src, srcLayout, dst, dstLayout, n, regions);
    }
    // Logs the filter and then records the real blit, so scaled frames still reach the window.
    static VKAPI_ATTR void VKAPI_CALL blit(VkCommandBuffer cb, VkImage src, VkImageLayout srcLayout,
                                           VkImage dst, VkImageLayout dstLayout, std::uint32_t n,
                                           const VkImageBlit* regions, VkFilter filter) {
        blits.push_back(filter);
        real.vkCmdBlitImage(cb, src, srcLayout, dst, dstLayout, n, regions, filter);
    }
    // Takes the real table from the guard, clears the counts, then points only the two transfer
    // commands at the replacements.
    static void install(quorvane::motion::Device& device, const TableGuard& guard) {
        real = guard.real();
        copies = 0;
        blits.clear();
        device.vkCmdCopyImage = copy;
        device.vkCmdBlitImage = blit;
    }
};

// Presents `image` until the window shows the quadrant colours at the
// centres of its quadrants (a FIFO present reaches the window a little later).
bool showsQuadrants(Presenter& presenter, const quorvane::motion::Image& image,
                    const TestWindow& window, std::uint16_t width, std::uint16_t height) {
    // eventually retries the lambda, and each try presents the frame again, since an earlier FIFO
    // present may not have reached the window when the pixels are read.
    return eventually([&] {
        // No wait or signal semaphore and a zero target, so each try is a plain present.
        presenter.presentFrame(image, VK_NULL_HANDLE, 0, VK_NULL_HANDLE, 0, 0.0);
        const auto shown = window.pixels(width, height);
        for (std::uint32_t q = 0; q < 4; ++q) {
            // Centre of quadrant q: q=1 and q=3 start at width/2, q=2 and q=3 at height/2. For a
            // 64x48 window, q=3 gives x = 32+16 = 48 and y = 24+12 = 36.
            const std::uint32_t x = (q % 2) * width / 2 + width / 4;
            const std::uint32_t y = (q / 2) * height / 2 + height / 4;
            // One wrong quadrant fails this try, and eventually then tries again.
            if (!(pixelAt(shown, width, x, y) == kQuadrantColours[q])) return false;
        }
        return true;
    });
}

// The window and the requested image are both 64x48, so the presenter is expected to copy rather
// than scale.
TEST_F(ShowTest, AnImageOfTheWindowsSizeIsCopiedPixelForPixel) {
    TestWindow window(64, 48);
    Presenter presenter(device(), window.native(), kFormat, kSpace, VK_PRESENT_MODE_FIFO_KHR,
                        {64, 48});
    ASSERT_NE(presenter.swapchain, VK_NULL_HANDLE);
    EXPECT_EQ(presenter.extent.width, 64u);
    EXPECT_EQ(presenter.extent.height, 48u);
    EXPECT_GE(presenter.images.size(), 2u);
    const auto pixels = quadrants(64, 48);
    EngineImage image(device(), 64, 48, pixels);
    Timeline done(device());

    // The replacements go in after setup, so the counts hold only what this one present recorded.
    TableGuard guard(device());
    Transfers::install(device(), guard);
    // The presenter signals value 1 on done when the frame's work ends; waitFor bounds the wait,
    // so a missing signal fails instead of hanging.
    EXPECT_TRUE(presenter.presentFrame(image.image, VK_NULL_HANDLE, 0, done.semaphore, 1, 0.0));
    EXPECT_TRUE(done.waitFor(1, 5000));
    EXPECT_EQ(Transfers::copies, 1);
    EXPECT_TRUE(Transfers::blits.empty());
    std::vector<std::uint8_t> shown;
    // The bottom-right pixel is awaited before the whole window is read, since the present reaches
    // the window later.
    ASSERT_TRUE(eventually([&] {
        shown = window.pixels(64, 48);
        return pixelAt(shown, 64, 63, 47) == kQuadrantColours[3];
    }));
    // Every pixel, the quadrant edges included: a copy, not a filtered scale.
    for (std::uint32_t y = 0; y < 48; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) {
            // The source image is four bytes per pixel, row after row; the fourth byte is not
            // compared.
            const std::uint8_t* want = &pixels[(y * 64 + x) * 4];
            ASSERT_EQ(pixelAt(shown, 64, x, y), (Bgr{want[0], want[1], want[2]})) << x << "," << y;
        }
}

// A 96x64 window and a 48x32 frame, so each source pixel covers two by two window pixels.
TEST_F(ShowTest, ASmallerImageIsScaledToTheWholeWindow) {
    TestWindow window(96, 64);
    Presenter presenter(device(), window.native(), kFormat, kSpace, VK_PRESENT_MODE_FIFO_KHR,
                        {48, 32});
    // The extent follows the window, not the requested 48x32.
    ASSERT_EQ(presenter.extent.width, 96u);
    EngineImage image(device(), 48, 32, quadrants(48, 32));
    TableGuard guard(device());
    Transfers::install(device(), guard);
    // showsQuadrants may present several times, so blits can hold several entries; only the first
    // filter is checked.
    ASSERT_TRUE(showsQuadrants(presenter, image.image, window, 96, 64));
    // A size mismatch must never be handled by a copy.
    EXPECT_EQ(Transfers::copies, 0);
    ASSERT_FALSE(Transfers::blits.empty());
    EXPECT_EQ(Transfers::blits.front(), VK_FILTER_LINEAR);
    const auto shown = window.pixels(96, 64);
    // The far corner holds the bottom-right colour: the image covers the window.
    EXPECT_EQ(pixelAt(shown, 96, 95, 63), kQuadrantColours[3]);
    // Linear filtering blends the colours where the quadrants meet.
    const Bgr edge = pixelAt(shown, 96, 47, 16);
    EXPECT_FALSE(edge == kQuadrantColours[0] || edge == kQuadrantColours[1])
        << int(edge.b) << " " << int(edge.g) << " " << int(edge.r);
}

// lavapipe's software swapchain never reports a resized window, which other
// drivers do from the acquisition or the present: the answer is put in
// front of the real call, once, after the window really changed size.
struct StaleAnswer {
    // The real table, set by each test from its guard before the replacements are installed.
    static inline quorvane::motion::FunctionTable real{};
    // The acquisition and present answers are spent after one use; the creation answer lasts until
    // a test resets it.
    static inline VkResult acquireAnswer = VK_SUCCESS;
    static inline VkResult presentAnswer = VK_SUCCESS;
    static inline VkResult createAnswer = VK_SUCCESS;
    static VKAPI_ATTR VkResult VKAPI_CALL create(VkDevice device,
                                                 const VkSwapchainCreateInfoKHR* info,
                                                 const VkAllocationCallbacks* allocator,
                                                 VkSwapchainKHR* out) {
        // Fails before the driver is asked, so no swapchain is made.
        if (createAnswer != VK_SUCCESS) return createAnswer;
        return real.vkCreateSwapchainKHR(device, info, allocator, out);
    }
    static VKAPI_ATTR VkResult VKAPI_CALL acquire(VkDevice device, VkSwapchainKHR swapchain,
                                                  std::uint64_t timeout, VkSemaphore semaphore,
                                                  VkFence fence, std::uint32_t* index) {
        // std::exchange hands out the answer once and restores VK_SUCCESS, so the next acquisition
        // on the recreated swapchain goes to the driver.
        if (acquireAnswer != VK_SUCCESS) return std::exchange(acquireAnswer, VK_SUCCESS);
        return real.vkAcquireNextImageKHR(device, swapchain, timeout, semaphore, fence, index);
    }
    static VKAPI_ATTR VkResult VKAPI_CALL present(VkQueue queue, const VkPresentInfoKHR* info) {
        // The real present runs first, so the image is really queued before the presenter sees the
        // replaced answer.
        const VkResult result = real.vkQueuePresentKHR(queue, info);
        if (presentAnswer != VK_SUCCESS) return std::exchange(presentAnswer, VK_SUCCESS);
        return result;
    }
};

// One way a stale swapchain is reported: frameShown is false when the acquisition fails, since
// nothing was presented, and true when the present itself reports it.
struct ResizeCase {
    const char* name;
    VkResult acquire;
    VkResult present;
    bool frameShown;  // what presentFrame answers for the frame that notices
};

// Names each case in gtest output by its name alone.
void PrintTo(const ResizeCase& c, std::ostream* out) {
    *out << c.name;
}

class ResizeTest : public PresenterTest, public ::testing::WithParamInterface<ResizeCase> {};

TEST_P(ResizeTest, TheSwapchainIsMadeAgainAndLaterFramesUseTheNewSize) {
    TestWindow window(64, 48);
    Presenter presenter(device(), window.native(), kFormat, kSpace, VK_PRESENT_MODE_FIFO_KHR,
                        {64, 48});
    EngineImage small(device(), 64, 48, quadrants(64, 48));
    // The first frame is shown before any replacement is installed, so the original swapchain is
    // known to work.
    ASSERT_TRUE(showsQuadrants(presenter, small.image, window, 64, 48));
    const VkSwapchainKHR before = presenter.swapchain;

    TableGuard guard(device());
    StaleAnswer::real = guard.real();
    StaleAnswer::acquireAnswer = GetParam().acquire;
    StaleAnswer::presentAnswer = GetParam().present;
    device().vkAcquireNextImageKHR = StaleAnswer::acquire;
    device().vkQueuePresentKHR = StaleAnswer::present;
    // The window really changes size; the replaced answers only add the report that lavapipe
    // leaves out.
    window.resize(80, 120);
    Timeline done(device());
    EXPECT_EQ(presenter.presentFrame(small.image, VK_NULL_HANDLE, 0, done.semaphore, 1, 0.0),
              GetParam().frameShown);
    EXPECT_TRUE(done.waitFor(1, 5000)) << "a dropped frame still signals";
    EXPECT_NE(presenter.swapchain, VK_NULL_HANDLE);
    // A different handle shows the swapchain was made again.
    EXPECT_NE(presenter.swapchain, before);
    EXPECT_EQ(presenter.extent.width, 80u);
    EXPECT_EQ(presenter.extent.height, 120u);
    // The same image is now scaled to the new size, and one of that size is copied.
    ASSERT_TRUE(showsQuadrants(presenter, small.image, window, 80, 120));
    // An image of the new size, which the presenter is expected to copy rather than scale.
    EngineImage large(device(), 80, 120, quadrants(80, 120));
    ASSERT_TRUE(showsQuadrants(presenter, large.image, window, 80, 120));
}

// The three cases: out of date at acquisition, out of date at present, and suboptimal at present.
INSTANTIATE_TEST_SUITE_P(
    StaleSwapchain, ResizeTest,
    ::testing::Values(ResizeCase{"AcquireOutOfDate", VK_ERROR_OUT_OF_DATE_KHR, VK_SUCCESS, false},
                      ResizeCase{"PresentOutOfDate", VK_SUCCESS, VK_ERROR_OUT_OF_DATE_KHR, true},
                      ResizeCase{"PresentSuboptimal", VK_SUCCESS, VK_SUBOPTIMAL_KHR, true}),
    [](const ::testing::TestParamInfo<ResizeCase>& param) { return param.param.name; });

// The acquisition reports out of date, then the recreation fails with out of host memory.
TEST_F(ShowTest, AFailedRecreationThrowsAfterTheDroppedFrameWasSignalled) {
    TestWindow window(64, 48);
    Presenter presenter(device(), window.native(), kFormat, kSpace, VK_PRESENT_MODE_FIFO_KHR,
                        {64, 48});
    EngineImage image(device(), 64, 48, quadrants(64, 48));
    TableGuard guard(device());
    StaleAnswer::real = guard.real();
    StaleAnswer::acquireAnswer = VK_ERROR_OUT_OF_DATE_KHR;
    // This answer is not spent after one use, so every creation fails until it is reset.
    StaleAnswer::createAnswer = VK_ERROR_OUT_OF_HOST_MEMORY;
    device().vkAcquireNextImageKHR = StaleAnswer::acquire;
    device().vkCreateSwapchainKHR = StaleAnswer::create;
    Timeline done(device());
    // The worker fails on the exception; whoever waits for the frame must not hang.
    EXPECT_THROW(presenter.presentFrame(image.image, VK_NULL_HANDLE, 0, done.semaphore, 1, 0.0),
                 quorvane::motion::VulkanError);
    // Reset before the wait, since inline statics outlive this test and a later user of
    // StaleAnswer would inherit the failure.
    StaleAnswer::createAnswer = VK_SUCCESS;
    EXPECT_TRUE(done.waitFor(1, 5000));
}

TEST_F(ShowTest, ATimedOutAcquisitionDropsTheFrameAndKeepsTheSwapchain) {
    TestWindow window(64, 48);
    Presenter presenter(device(), window.native(), kFormat, kSpace, VK_PRESENT_MODE_FIFO_KHR,
                        {64, 48});
    const VkSwapchainKHR kept = presenter.swapchain;
    EngineImage image(device(), 64, 48, quadrants(64, 48));
    TableGuard guard(device());
    StaleAnswer::real = guard.real();
    device().vkAcquireNextImageKHR = StaleAnswer::acquire;
    Timeline done(device());
    std::uint64_t value = 0;
    // Three acquisition results that are neither success nor out of date; each must drop the frame
    // without making a new swapchain.
    for (VkResult answer : {VK_TIMEOUT, VK_NOT_READY, VK_ERROR_SURFACE_LOST_KHR}) {
        StaleAnswer::acquireAnswer = answer;
        // A timeline signal must exceed the value already reached, so each round signals one
        // higher: 1, 2, 3.
        ++value;
        EXPECT_FALSE(
            presenter.presentFrame(image.image, VK_NULL_HANDLE, 0, done.semaphore, value, 0.0))
            << answer;
        EXPECT_TRUE(done.waitFor(value, 5000)) << answer;
        EXPECT_EQ(presenter.swapchain, kept) << answer;
    }
}

// A surface that reports no size, as a minimised window does.
struct ZeroSize {
    // The capability query as it was, so caps can forward to it and only override the extent.
    static inline PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR real = nullptr;
    static VKAPI_ATTR VkResult VKAPI_CALL caps(VkPhysicalDevice gpu, VkSurfaceKHR surface,
                                               VkSurfaceCapabilitiesKHR* out) {
        const VkResult result = real(gpu, surface, out);
        // Zero width and height, as a window without size reports.
        out->currentExtent = {0, 0};
        return result;
    }
};

TEST_F(ShowTest, AWindowWithoutSizeDropsFramesButStillSignalsAfterTheWait) {
    // Installed before the presenter exists, so construction already sees no size.
    TableGuard guard(device());
    ZeroSize::real = guard.real().vkGetPhysicalDeviceSurfaceCapabilitiesKHR;
    device().vkGetPhysicalDeviceSurfaceCapabilitiesKHR = ZeroSize::caps;
    TestWindow window(64, 48);
    Presenter presenter(device(), window.native(), kFormat, kSpace, VK_PRESENT_MODE_FIFO_KHR,
                        {64, 48});
    EXPECT_EQ(presenter.swapchain, VK_NULL_HANDLE);
    EXPECT_TRUE(presenter.images.empty());

    EngineImage image(device(), 64, 48, quadrants(64, 48));
    Timeline ready(device());
    Timeline done(device());
    // Waits for value 3 on ready and signals value 7 on done; the frame is dropped, but the signal
    // still has to follow the wait.
    EXPECT_FALSE(presenter.presentFrame(image.image, ready.semaphore, 3, done.semaphore, 7, 0.0));
    // The signal waits for the wait semaphore, then goes out.
    EXPECT_FALSE(done.waitFor(7, 100));
    ready.signal(3);
    EXPECT_TRUE(done.waitFor(7, 5000));
    // Without a signal semaphore nothing is submitted, and nothing fails.
    EXPECT_FALSE(presenter.presentFrame(image.image, VK_NULL_HANDLE, 0, VK_NULL_HANDLE, 0, 0.0));
    EXPECT_EQ(presenter.swapchain, VK_NULL_HANDLE);
    // Both dropped calls are counted.
    EXPECT_EQ(presenter.presentCount, 2u);

    // The size comes back: the next frame makes the swapchain and is shown.
    device().vkGetPhysicalDeviceSurfaceCapabilitiesKHR = ZeroSize::real;
    EXPECT_TRUE(presenter.presentFrame(image.image, VK_NULL_HANDLE, 0, done.semaphore, 8, 0.0));
    EXPECT_NE(presenter.swapchain, VK_NULL_HANDLE);
    EXPECT_TRUE(done.waitFor(8, 5000));
    presenter.destroy();
}

TEST_F(ShowTest, ASwapchainKeepsItsSizeWhileTheWindowHasNone) {
    TableGuard guard(device());
    TestWindow window(64, 48);
    Presenter presenter(device(), window.native(), kFormat, kSpace, VK_PRESENT_MODE_FIFO_KHR,
                        {64, 48});
    const VkSwapchainKHR kept = presenter.swapchain;
    ASSERT_NE(kept, VK_NULL_HANDLE);
    ZeroSize::real = guard.real().vkGetPhysicalDeviceSurfaceCapabilitiesKHR;
    device().vkGetPhysicalDeviceSurfaceCapabilitiesKHR = ZeroSize::caps;
    // With no size reported, recreation leaves the current swapchain and its 64x48 extent in
    // place.
    presenter.createSwapchain();
    EXPECT_EQ(presenter.swapchain, kept);
    EXPECT_EQ(presenter.extent.width, 64u);
    device().vkGetPhysicalDeviceSurfaceCapabilitiesKHR = ZeroSize::real;
    presenter.destroy();
}

// A copy that is still running when its slot comes round again.
struct SlowCopy {
    // Counts fence resets; it stays zero while a slot's fence is left alone.
    static inline int resets = 0;
    // Every wait times out, as if each slot's earlier copy were still running.
    static VKAPI_ATTR VkResult VKAPI_CALL wait(VkDevice, std::uint32_t, const VkFence*, VkBool32,
                                               std::uint64_t) {
        return VK_TIMEOUT;
    }
    static VKAPI_ATTR VkResult VKAPI_CALL reset(VkDevice, std::uint32_t, const VkFence*) {
        ++resets;
        return VK_SUCCESS;
    }
};

TEST_F(ShowTest, ASlotWhoseCopyHasNotEndedDropsTheFrameAndKeepsItsFence) {
    TestWindow window(64, 48);
    Presenter presenter(device(), window.native(), kFormat, kSpace, VK_PRESENT_MODE_FIFO_KHR,
                        {64, 48});
    EngineImage image(device(), 64, 48, quadrants(64, 48));
    // One present per slot, so each slot's fence is used once; the next frame uses slot 0 again,
    // as the check on slots[0] expects.
    for (std::uint32_t i = 0; i < Presenter::kSlotCount; ++i)
        ASSERT_TRUE(presenter.presentFrame(image.image, VK_NULL_HANDLE, 0, VK_NULL_HANDLE, 0, 0.0));
    TableGuard guard(device());
    SlowCopy::resets = 0;
    device().vkWaitForFences = SlowCopy::wait;
    device().vkResetFences = SlowCopy::reset;
    Timeline done(device());
    EXPECT_FALSE(presenter.presentFrame(image.image, VK_NULL_HANDLE, 0, done.semaphore, 1, 0.0));
    // The fence is not reset while its copy may still be running.
    EXPECT_EQ(SlowCopy::resets, 0);
    EXPECT_TRUE(presenter.slots[0].pending);
    EXPECT_TRUE(done.waitFor(1, 5000));
}

}  // namespace
}  // namespace kestrelune::layer::test
