/*
 * Support for presenter tests: a process-wide Device on lavapipe with presenting on, a real X
 * window to present into and read back, an upload of a BGRA pattern into a device-local image, a
 * timeline semaphore wrapper, and a guard that restores a Device's function table and flags.
 * Images and timelines are built on presentingDevice(), and queue work here takes d.queueMutex
 * first, as the upload and the image's destructor do. quadrants() and kQuadrantColours make a
 * pattern that pixelAt() can check against what TestWindow::pixels() reads back.
 */
#include "tests/layer/remote/presenter_fixture.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "engine/device_options.h"
#include "engine/vk_struct.h"
#include "engine/vulkan_error.h"
#include "tests/engine/lavapipe.h"
#include "tests/support/test_servers.h"

namespace kestrelune::layer::test {

using quorvane::motion::check;
using quorvane::motion::Device;
using quorvane::motion::vkStruct;

Device& presentingDevice() {
    // Built on first call and never destroyed, so it outlives every test; a function-local static
    // is initialised once even when threads race to it.
    static Device* device = [] {
        quorvane::motion::DeviceOptions options;
        // Picks lavapipe by uuid; PresenterTest::SetUp skips its tests when that uuid is empty.
        options.gpu = quorvane::motion::test::lavapipe().uuid;
        options.present = true;
        return new Device(options);
    }();
    return *device;
}

void PresenterTest::SetUp() {
    if (quorvane::motion::test::lavapipe().uuid.empty()) GTEST_SKIP() << "lavapipe is missing";
    // Touches the shared X server so it exists before any TestWindow connects.
    kestrelune::test::XServer::shared();
}

// Calls check first, then every 20 ms until it holds or the time is up; a 1000 ms budget gives
// about 50 tries. It returns true at once if check already holds.
bool eventually(const std::function<bool()>& check, int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!check()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TestWindow::TestWindow(std::uint16_t width, std::uint16_t height) {
    // A null display name makes xcb use the DISPLAY environment variable.
    connection_ = xcb_connect(nullptr, nullptr);
    // xcb_connect always returns a connection object; failure shows only through
    // xcb_connection_has_error.
    if (xcb_connection_has_error(connection_)) throw std::runtime_error("no X connection");
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    // One value for the one mask bit, XCB_CW_BACK_PIXEL: a black background.
    const std::uint32_t values[] = {screen->black_pixel};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, width, height,
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                      values);
    xcb_map_window(connection_, window_);
    // A round trip: waiting for this reply makes sure the create and map requests reached the
    // server before the constructor returns; the reply itself is unused and freed.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

TestWindow::~TestWindow() {
    // The flush pushes the destroy request out before the connection closes.
    xcb_destroy_window(connection_, window_);
    xcb_flush(connection_);
    xcb_disconnect(connection_);
}

// Describes the window as an xcb connection plus window id; it is only usable while this
// TestWindow lives.
fg::NativeWindow TestWindow::native() const {
    fg::NativeWindow w;
    w.kind = fg::NativeWindow::kXcb;
    w.display = connection_;
    w.window = window_;
    return w;
}

void TestWindow::resize(std::uint16_t width, std::uint16_t height) {
    // Width then height, in the order of the mask bits.
    const std::uint32_t values[] = {width, height};
    xcb_configure_window(connection_, window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    // Same round trip, so the resize has reached the server before returning.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

// Reads the window area as a Z-pixmap with every plane; the result is empty on no reply or unless
// the data is exactly 4 bytes per pixel, e.g. 64 × 32 must give 8192 bytes.
std::vector<std::uint8_t> TestWindow::pixels(std::uint16_t width, std::uint16_t height) const {
    std::vector<std::uint8_t> bytes;
    auto* reply = xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, 0, 0, width, height, ~0u),
        nullptr);
    if (!reply) return bytes;
    const int length = xcb_get_image_data_length(reply);
    if (length == width * height * 4)
        bytes.assign(xcb_get_image_data(reply), xcb_get_image_data(reply) + length);
    std::free(reply);
    return bytes;
}

// Pixel (x, y) starts at (y·width + x)·4; width 64 and (3, 2) give (128 + 3)·4 = 524. An offset
// whose fourth byte lies past the end returns a value-initialised Bgr, so a short or empty
// readback is not read out of range.
Bgr pixelAt(const std::vector<std::uint8_t>& bgrx, std::uint32_t width, std::uint32_t x,
            std::uint32_t y) {
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
    if (at + 3 >= bgrx.size()) return {};
    return {bgrx[at], bgrx[at + 1], bgrx[at + 2]};
}

// Ordered top-left, top-right, bottom-left, bottom-right, as quadrants() indexes them.
const Bgr kQuadrantColours[4] = {{200, 40, 10}, {20, 180, 60}, {90, 10, 220}, {250, 250, 30}};

std::vector<std::uint8_t> quadrants(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            // Row half times two plus column half: for 64 × 32 and pixel (40, 20), 40/32 = 1 and
            // 80/64 = 1, giving colour 3.
            const Bgr& c = kQuadrantColours[(y * 2 / height) * 2 + x * 2 / width];
            std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * width + x) * 4];
            // Blue, green, red, then opaque alpha, matching VK_FORMAT_B8G8R8A8_UNORM.
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
            p[3] = 255;
        }
    return bgra;
}

EngineImage::EngineImage(Device& device, std::uint32_t width, std::uint32_t height,
                         const std::vector<std::uint8_t>& bgra)
    : device_(device) {
    Device& d = device;
    image.width = width;
    image.height = height;
    image.format = VK_FORMAT_B8G8R8A8_UNORM;
    auto info = vkStruct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = image.format;
    info.extent = {width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Filled here by a buffer copy; transfer source lets others copy out of it.
    info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    check(d.vkCreateImage(d.device, &info, nullptr, &image.image), "test image");
    VkMemoryRequirements needs{};
    d.vkGetImageMemoryRequirements(d.device, image.image, &needs);
    auto alloc = vkStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    alloc.allocationSize = needs.size;
    // Device-local memory for the image itself.
    alloc.memoryTypeIndex =
        d.findMemoryType(needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    check(d.vkAllocateMemory(d.device, &alloc, nullptr, &image.memory), "test image memory");
    check(d.vkBindImageMemory(d.device, image.image, image.memory, 0), "bind test image");

    // Staging buffer, one-shot upload, then GENERAL for good.
    auto bufferInfo = vkStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    bufferInfo.size = bgra.size();
    bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    check(d.vkCreateBuffer(d.device, &bufferInfo, nullptr, &buffer), "staging");
    // needs and alloc are reused for the staging buffer.
    d.vkGetBufferMemoryRequirements(d.device, buffer, &needs);
    alloc.allocationSize = needs.size;
    // Host-visible and coherent, so the memcpy below is seen by the device without a flush.
    alloc.memoryTypeIndex =
        d.findMemoryType(needs.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                   VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    VkDeviceMemory staging = VK_NULL_HANDLE;
    check(d.vkAllocateMemory(d.device, &alloc, nullptr, &staging), "staging memory");
    check(d.vkBindBufferMemory(d.device, buffer, staging, 0), "bind staging");
    void* mapped = nullptr;
    check(d.vkMapMemory(d.device, staging, 0, VK_WHOLE_SIZE, 0, &mapped), "map staging");
    std::memcpy(mapped, bgra.data(), bgra.size());
    d.vkUnmapMemory(d.device, staging);

    auto poolInfo = vkStruct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    poolInfo.queueFamilyIndex = d.queueFamily;
    VkCommandPool pool = VK_NULL_HANDLE;
    check(d.vkCreateCommandPool(d.device, &poolInfo, nullptr, &pool), "test pool");
    VkCommandBuffer cb = d.beginOneShot(pool);
    // The first transition goes from UNDEFINED, dropping any old contents, to TRANSFER_DST for the
    // copy.
    auto barrier = vkStruct<VkImageMemoryBarrier2>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2);
    barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    barrier.dstStageMask = VK_PIPELINE_STAGE_2_TRANSFER_BIT;
    barrier.dstAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
    barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image.image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    auto dependency = vkStruct<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
    dependency.imageMemoryBarrierCount = 1;
    dependency.pImageMemoryBarriers = &barrier;
    d.vkCmdPipelineBarrier2(cb, &dependency);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {width, height, 1};
    d.vkCmdCopyBufferToImage(cb, buffer, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                             &region);
    // The same barrier is changed in place; dependency still points at it, so recording again
    // gives the second transition, into GENERAL.
    barrier.srcStageMask = VK_PIPELINE_STAGE_2_TRANSFER_BIT;
    barrier.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
    barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    barrier.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT;
    barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
    d.vkCmdPipelineBarrier2(cb, &dependency);
    d.vkEndCommandBuffer(cb);

    auto fenceInfo = vkStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    VkFence fence = VK_NULL_HANDLE;
    check(d.vkCreateFence(d.device, &fenceInfo, nullptr, &fence), "test fence");
    auto commands =
        vkStruct<VkCommandBufferSubmitInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO);
    commands.commandBuffer = cb;
    auto submit = vkStruct<VkSubmitInfo2>(VK_STRUCTURE_TYPE_SUBMIT_INFO_2);
    submit.commandBufferInfoCount = 1;
    submit.pCommandBufferInfos = &commands;
    {
        // The submit is made under the device's queue mutex so it never overlaps other submits on
        // d.queue that take the same mutex.
        std::lock_guard lock(d.queueMutex);
        check(d.vkQueueSubmit2(d.queue, 1, &submit, fence), "test upload");
    }
    // Waits up to 10 s (10'000'000'000 ns); the staging buffer and its memory are only freed after
    // the copy has finished.
    check(d.vkWaitForFences(d.device, 1, &fence, VK_TRUE, 10000000000ull), "test upload wait");
    d.vkDestroyFence(d.device, fence, nullptr);
    d.vkDestroyCommandPool(d.device, pool, nullptr);
    d.vkDestroyBuffer(d.device, buffer, nullptr);
    d.vkFreeMemory(d.device, staging, nullptr);
}

EngineImage::~EngineImage() {
    Device& d = device_;
    {
        // vkDeviceWaitIdle needs every queue of the device held, hence the queue mutex; once idle,
        // no queued work still uses the image.
        std::lock_guard lock(d.queueMutex);
        d.vkDeviceWaitIdle(d.device);
    }
    d.vkDestroyImage(d.device, image.image, nullptr);
    d.vkFreeMemory(d.device, image.memory, nullptr);
}

Timeline::Timeline(Device& device) : device_(device) {
    // Chained into the create info so the semaphore is a timeline one.
    auto type = vkStruct<VkSemaphoreTypeCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO);
    type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    const auto info =
        vkStruct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &type);
    check(device.vkCreateSemaphore(device.device, &info, nullptr, &semaphore), "test timeline");
}

Timeline::~Timeline() {
    device_.vkDestroySemaphore(device_.device, semaphore, nullptr);
}

std::uint64_t Timeline::value() const {
    std::uint64_t v = 0;
    // Reads the counter from the device; v starts at 0.
    device_.vkGetSemaphoreCounterValue(device_.device, semaphore, &v);
    return v;
}

void Timeline::signal(std::uint64_t v) {
    // Sets the counter from the host, without a queue submit.
    auto info = vkStruct<VkSemaphoreSignalInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO);
    info.semaphore = semaphore;
    info.value = v;
    check(device_.vkSignalSemaphore(device_.device, &info), "test signal");
}

// Milliseconds become the nanosecond timeout, e.g. 500 ms gives 500'000'000 ns; only VK_SUCCESS
// counts, so a timeout gives false.
bool Timeline::waitFor(std::uint64_t v, std::uint64_t milliseconds) const {
    auto info = vkStruct<VkSemaphoreWaitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO);
    info.semaphoreCount = 1;
    info.pSemaphores = &semaphore;
    info.pValues = &v;
    return device_.vkWaitSemaphores(device_.device, &info, milliseconds * 1000000ull) == VK_SUCCESS;
}

// Saves the Device's function-table base and both flags, so a test may patch function pointers or
// flags and have them put back when the guard leaves scope.
TableGuard::TableGuard(Device& device)
    : device_(device),
      saved_(static_cast<const quorvane::motion::FunctionTable&>(device)),
      canPresent_(device.canPresent),
      presentTiming_(device.presentTiming) {}

TableGuard::~TableGuard() {
    // Assigns through the FunctionTable base alone, leaving the rest of the Device as it is.
    static_cast<quorvane::motion::FunctionTable&>(device_) = saved_;
    device_.canPresent = canPresent_;
    device_.presentTiming = presentTiming_;
}

}  // namespace kestrelune::layer::test
