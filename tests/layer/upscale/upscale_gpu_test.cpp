// The upscaler on lavapipe under the validation layer (synchronization
// validation on): each mode scales a known picture into the real swapchain
// image of a small window, which is read back byte for byte, and every
// creation step is made to fail once.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/vk_struct.h"
#include "engine/vulkan_error.h"
#include "layer/memory_type.h"
#include "layer/upscale/swapchain_upscaler.h"
#include "tests/engine/lavapipe.h"
#include "tests/support/stand_in_env.h"
#include "tests/support/test_env.h"
#include "tests/support/test_game.h"
#include "tests/support/test_servers.h"

namespace kestrelune::layer::test {
namespace {

using quorvane::motion::check;
using quorvane::motion::vkStruct;

// Four bytes per pixel, in the swapchain's order: blue, green, red, alpha.
struct Picture {
    // Width and height in pixels; bytes holds width * height * 4 entries, row after row.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bytes;

    // Every byte starts at zero, so an unfilled picture is transparent black.
    Picture(std::uint32_t w, std::uint32_t h) : width(w), height(h), bytes(w * h * 4, 0) {}
    // Row-major addressing with four bytes per pixel; x must be below width and y below height,
    // since operator[] does no bounds check.
    std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return &bytes[(y * width + x) * 4]; }
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
        return &bytes[(y * width + x) * 4];
    }
    // bgra is called once per pixel, row by row, and its four bytes are copied in as they are, in
    // the order the swapchain uses.
    void fill(
        const std::function<std::array<std::uint8_t, 4>(std::uint32_t, std::uint32_t)>& bgra) {
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                const auto pixel = bgra(x, y);
                std::memcpy(at(x, y), pixel.data(), 4);
            }
    }
};

// Equal blue, green and red with opaque alpha, so all three colour channels read the same value.
std::array<std::uint8_t, 4> grey(std::uint8_t v) {
    return {v, v, v, 255};
}

// A host-visible buffer on the game's device.
struct Buffer {
    // The device is kept so the destructor can reach its functions; that GameDevice must outlive
    // the Buffer.
    const GameDevice* game = nullptr;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* mapped = nullptr;

    // A buffer that can be both a copy source and a copy target, mapped for its whole life so the
    // test reads and writes it through mapped.
    Buffer(const GameDevice& g, VkDeviceSize size) : game(&g) {
        auto info = vkStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
        info.size = size;
        info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        check(g.vkCreateBuffer(g.device, &info, nullptr, &buffer), "test buffer");
        VkMemoryRequirements needs{};
        g.vkGetBufferMemoryRequirements(g.device, buffer, &needs);
        VkPhysicalDeviceMemoryProperties properties{};
        g.vkGetPhysicalDeviceMemoryProperties(g.physicalDevice, &properties);
        // The loop takes the lowest memory type index the buffer allows whose flags include both
        // host-visible and host-coherent.
        std::uint32_t type = 0;
        const VkMemoryPropertyFlags wanted =
            VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        while ((!(needs.memoryTypeBits & (1u << type)) ||
                (properties.memoryTypes[type].propertyFlags & wanted) != wanted))
            ++type;
        auto allocate = vkStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
        allocate.allocationSize = needs.size;
        allocate.memoryTypeIndex = type;
        check(g.vkAllocateMemory(g.device, &allocate, nullptr, &memory), "test memory");
        check(g.vkBindBufferMemory(g.device, buffer, memory, 0), "test bind");
        // The mapping stays valid until the destructor unmaps it.
        check(g.vkMapMemory(g.device, memory, 0, VK_WHOLE_SIZE, 0, &mapped), "test map");
    }
    // The memory is unmapped first, then the buffer is destroyed, then its memory is freed.
    ~Buffer() {
        game->vkUnmapMemory(game->device, memory);
        game->vkDestroyBuffer(game->device, buffer, nullptr);
        game->vkFreeMemory(game->device, memory, nullptr);
    }
};

// A layout change for the single mip level and array layer of a colour image, with no queue family
// transfer.
VkImageMemoryBarrier transition(VkImage image, VkImageLayout from, VkImageLayout to,
                                VkAccessFlags srcAccess, VkAccessFlags dstAccess) {
    auto barrier = vkStruct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    barrier.srcAccessMask = srcAccess;
    barrier.dstAccessMask = dstAccess;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    return barrier;
}

class UpscalerOnLavapipe : public ::testing::Test {
protected:
    // The StandInUnderValidation is made once for the whole suite and released in
    // TearDownTestSuite.
    static void SetUpTestSuite() {
        standIn_ = std::make_unique<kestrelune::test::StandInUnderValidation>();
    }
    static void TearDownTestSuite() { standIn_.reset(); }
    void SetUp() override {
        // A skip here returns before game_ is made, which TearDown checks for.
        if (quorvane::motion::test::lavapipe().uuid.empty())
            GTEST_SKIP() << "lavapipe is not installed";
        kestrelune::test::XServer::shared();
        game_ = std::make_unique<TestGame>(3);
        // Without the validation layer the tests could pass with no synchronization or usage
        // checks at all.
        ASSERT_TRUE(game_->validationWatches()) << "the validation layer is not loaded";
        // The pictures are blue-first and copied into images as raw bytes, so the swapchain must
        // use exactly this format for byte-for-byte comparisons to hold.
        ASSERT_EQ(game_->format(), VK_FORMAT_B8G8R8A8_UNORM);
        const GameDevice& g = game_->game();
        auto info = vkStruct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
        // The reset flag allows scale to reset and re-record the same command buffers for each
        // frame.
        info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        check(g.vkCreateCommandPool(g.device, &info, nullptr, &pool_), "test pool");
        auto allocate =
            vkStruct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
        allocate.commandPool = pool_;
        allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        // There are two command buffers per frame: one uploads the picture into the game's image
        // and the other reads back the scaled swapchain image.
        allocate.commandBufferCount = 2 * kFrames;
        check(g.vkAllocateCommandBuffers(g.device, &allocate, commands_), "test buffers");
        auto semaphore = vkStruct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
        // Each frame has its own semaphore, signalled by the readback submission and waited on by
        // that frame's present.
        for (VkSemaphore& done : readDone_)
            check(g.vkCreateSemaphore(g.device, &semaphore, nullptr, &done), "test semaphore");
    }
    void TearDown() override {
        if (!game_) return;
        const GameDevice& g = game_->game();
        // The queue goes idle before the semaphores and the pool are destroyed, so no pending work
        // still uses them.
        game_->idle();
        for (VkSemaphore done : readDone_)
            g.vkDestroySemaphore(g.device, done, nullptr);
        g.vkDestroyCommandPool(g.device, pool_, nullptr);
        // Every message collected while the game is torn down fails the test, and all of them are
        // printed.
        const auto messages = game_->destroyAndCollect();
        std::string all;
        for (const auto& m : messages)
            all += m + "\n";
        EXPECT_TRUE(messages.empty()) << all;
    }

    // The request a game would make at the render size. Transfer-destination usage is needed
    // because scale copies the picture into the render image the game gets.
    VkSwapchainCreateInfoKHR gameRequest(VkExtent2D render) const {
        auto info = vkStruct<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
        info.imageFormat = game_->format();
        info.imageExtent = render;
        info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        return info;
    }

    // create fills *up in place and throws on a failed step, which the failure test relies on.
    // sharpness defaults to 0.5.
    std::unique_ptr<SwapchainUpscaler> build(const Picture& render, config::Scaling mode,
                                             double sharpness = 0.5) {
        auto up = std::make_unique<SwapchainUpscaler>();
        SwapchainUpscaler::create(sharpness, *up, game_->game(), game_->swapchain(),
                                  gameRequest({render.width, render.height}), game_->extent(),
                                  mode);
        return up;
    }

    // A null wait or signal handle means that side is left out. No fence is passed; callers wait
    // through game_->idle().
    void submit(VkCommandBuffer commands, VkSemaphore wait, VkSemaphore signal) {
        const GameDevice& g = game_->game();
        // The semaphore wait blocks only at the transfer stage, where the readback copy begins.
        const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
        auto info = vkStruct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
        info.waitSemaphoreCount = wait ? 1 : 0;
        info.pWaitSemaphores = wait ? &wait : nullptr;
        info.pWaitDstStageMask = wait ? &stage : nullptr;
        info.commandBufferCount = 1;
        info.pCommandBuffers = &commands;
        info.signalSemaphoreCount = signal ? 1 : 0;
        info.pSignalSemaphores = signal ? &signal : nullptr;
        check(g.vkQueueSubmit(game_->queue(), 1, &info, VK_NULL_HANDLE), "test submit");
    }

    // One game frame: the picture is drawn into the render image the game
    // got, presented through the upscaler, and the swapchain image it
    // filled is read back before the window shows it. The same picture is
    // presented a few times; the last is read.
    Picture scale(SwapchainUpscaler& up, const Picture& render) {
        const GameDevice& g = game_->game();
        const VkExtent2D out = game_->extent();
        // One upload of the picture is made and shared by every frame, since all frames show the
        // same picture.
        Buffer upload(g, render.bytes.size());
        std::memcpy(upload.mapped, render.bytes.data(), render.bytes.size());
        // Each frame gets its own readback buffer because frames are not waited on one by one, so
        // a later copy must not land where an earlier one still writes.
        std::vector<std::unique_ptr<Buffer>> readbacks;
        for (int frame = 0; frame < kFrames; ++frame)
            readbacks.push_back(
                std::make_unique<Buffer>(g, static_cast<VkDeviceSize>(out.width) * out.height * 4));
        // The frames follow each other without the queue going idle, as a
        // game's do: what one frame leaves behind meets the next.
        for (int frame = 0; frame < kFrames; ++frame) {
            // Each frame uses its own pair, at 2*frame and 2*frame + 1, so no command buffer is
            // reset while an earlier frame may still run it.
            VkCommandBuffer* commands = &commands_[2 * frame];
            const Buffer& readback = *readbacks[frame];
            VkSemaphore& readDone = readDone_[frame];
            // The callback receives the game's present and returns the result of the real present
            // it makes.
            const VkResult presented = game_->frame([&](const VkPresentInfoKHR& info) {
                const std::uint32_t index = info.pImageIndices[0];
                // source is the image the game drew into for this index, and target is the
                // swapchain image the upscaler fills for it.
                const VkImage source = up.gameImages().at(index);
                const VkImage target = up.swapchainImages.at(index);
                VkBufferImageCopy region{};
                region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};

                auto begin =
                    vkStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
                g.vkResetCommandBuffer(commands[0], 0);
                g.vkBeginCommandBuffer(commands[0], &begin);
                // An old layout of UNDEFINED discards the earlier contents, which is acceptable
                // because the copy overwrites the whole render-size image.
                VkImageMemoryBarrier toCopy = transition(source, VK_IMAGE_LAYOUT_UNDEFINED,
                                                         VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                                                         VK_ACCESS_TRANSFER_WRITE_BIT);
                // ALL_COMMANDS as the source stage orders this write after any earlier work on the
                // image, such as a previous frame's scaling that read it.
                g.vkCmdPipelineBarrier(commands[0], VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                                       VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                                       &toCopy);
                region.imageExtent = {render.width, render.height, 1};
                g.vkCmdCopyBufferToImage(commands[0], upload.buffer, source,
                                         VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
                // The image is left in PRESENT_SRC, the layout a game's image has when it reaches
                // present, which is where record expects it.
                VkImageMemoryBarrier toPresent =
                    transition(source, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                               VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_ACCESS_TRANSFER_WRITE_BIT, 0);
                g.vkCmdPipelineBarrier(commands[0], VK_PIPELINE_STAGE_TRANSFER_BIT,
                                       VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr, 0,
                                       nullptr, 1, &toPresent);
                g.vkEndCommandBuffer(commands[0]);
                // No semaphore is used here; the upscaler's work goes to the same queue after this
                // submission, and the barriers order the accesses.
                submit(commands[0], VK_NULL_HANDLE, VK_NULL_HANDLE);

                // record waits on the game's present semaphores and returns a semaphore it signals
                // once the swapchain image is scaled. The readback waits on that semaphore.
                const VkSemaphore scaled = up.record(game_->queue(), 0, index, info.pWaitSemaphores,
                                                     info.waitSemaphoreCount);

                g.vkResetCommandBuffer(commands[1], 0);
                g.vkBeginCommandBuffer(commands[1], &begin);
                // After scaling, the target is in PRESENT_SRC. It moves to TRANSFER_SRC for the
                // copy and then back, so the present finds the layout it expects.
                VkImageMemoryBarrier toRead = transition(target, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                                                         VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, 0,
                                                         VK_ACCESS_TRANSFER_READ_BIT);
                // The source stage TRANSFER matches the semaphore's wait stage in submit, so the
                // barrier chains after the scaling.
                g.vkCmdPipelineBarrier(commands[1], VK_PIPELINE_STAGE_TRANSFER_BIT,
                                       VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                                       &toRead);
                // The region reuses its subresource but now covers the output size instead of the
                // render size.
                region.imageExtent = {out.width, out.height, 1};
                g.vkCmdCopyImageToBuffer(commands[1], target, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                         readback.buffer, 1, &region);
                VkImageMemoryBarrier back =
                    transition(target, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                               VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_ACCESS_TRANSFER_READ_BIT, 0);
                g.vkCmdPipelineBarrier(commands[1], VK_PIPELINE_STAGE_TRANSFER_BIT,
                                       VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr, 0,
                                       nullptr, 1, &back);
                g.vkEndCommandBuffer(commands[1]);
                submit(commands[1], scaled, readDone);

                // The present waits only on readDone, which comes after scaled, which comes after
                // the game's own semaphores, so the whole chain is kept.
                VkPresentInfoKHR present = info;
                present.waitSemaphoreCount = 1;
                present.pWaitSemaphores = &readDone;
                return game_->loaderPresent()(game_->queue(), &present);
            });
            // SUBOPTIMAL is accepted because a window may report it while the frame is still
            // shown.
            EXPECT_TRUE(presented == VK_SUCCESS || presented == VK_SUBOPTIMAL_KHR) << presented;
        }
        // Waiting for idle before the memcpy makes sure every readback copy has finished; only the
        // last frame's buffer is returned.
        game_->idle();
        Picture shown(out.width, out.height);
        std::memcpy(shown.bytes.data(), readbacks.back()->mapped, shown.bytes.size());
        return shown;
    }

    std::unique_ptr<TestGame> game_;
    VkCommandPool pool_ = VK_NULL_HANDLE;
    // Three frames, each presenting the same picture.
    static constexpr int kFrames = 3;
    VkCommandBuffer commands_[2 * kFrames]{};
    VkSemaphore readDone_[kFrames]{};
    // Static inline, so there is a single instance for the whole suite, set and cleared by the
    // suite hooks.
    static inline std::unique_ptr<kestrelune::test::StandInUnderValidation> standIn_;
};

// A picture whose every pixel differs from its neighbours.
Picture noise(std::uint32_t w, std::uint32_t h) {
    Picture p(w, h);
    p.fill([](std::uint32_t x, std::uint32_t y) {
        // Each channel mixes x and y with different weights and wraps to a byte. For example,
        // (0,0) gives 0,0,0 and (1,0) gives 37,5,91.
        return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x * 37 + y * 11),
                                           static_cast<std::uint8_t>(x * 5 + y * 53),
                                           static_cast<std::uint8_t>(x * 91 + y * 7), 255};
    });
    return p;
}

// Black left of `edge`, `high` from it on; the same on every row.
Picture step(std::uint32_t w, std::uint32_t h, std::uint32_t edge, std::uint8_t low,
             std::uint8_t high) {
    Picture p(w, h);
    // Every pixel before edge takes low and every pixel from edge on takes high; row y plays no
    // part.
    p.fill([&](std::uint32_t x, std::uint32_t) { return grey(x < edge ? low : high); });
    return p;
}

// The green channel along row y.
std::vector<int> row(const Picture& p, std::uint32_t y) {
    // Only green is read; in grey pictures it equals the other two colour channels.
    std::vector<int> values;
    for (std::uint32_t x = 0; x < p.width; ++x)
        values.push_back(p.at(x, y)[1]);
    return values;
}

int steepest(const std::vector<int>& values) {
    // With fewer than two values there is no pair, and the result is 0.
    int most = 0;
    for (std::size_t i = 1; i < values.size(); ++i)
        most = std::max(most, std::abs(values[i] - values[i - 1]));
    return most;
}

TEST_F(UpscalerOnLavapipe, NearestAndIntegerRepeatEachRenderPixelAsA2x2Block) {
    const VkExtent2D out = game_->extent();
    // An even width makes the render exactly half as wide, so each render pixel covers exactly two
    // output columns.
    ASSERT_EQ(out.width % 2, 0u);
    const Picture render = noise(out.width / 2, out.height / 2);
    for (config::Scaling mode : {config::kScalingNearest, config::kScalingInteger}) {
        auto up = build(render, mode);
        ASSERT_EQ(up->mode, mode);
        const Picture shown = scale(*up, render);
        int wrong = 0;
        for (std::uint32_t y = 0; y < out.height; ++y)
            for (std::uint32_t x = 0; x < out.width; ++x)
                if (std::memcmp(shown.at(x, y), render.at(x / 2, y / 2), 4) != 0) ++wrong;
        EXPECT_EQ(wrong, 0) << "mode " << mode;
    }
}

TEST_F(UpscalerOnLavapipe, IntegerScalingCentresTheWholeFactorOnBlack) {
    const VkExtent2D out = game_->extent();
    // Neither side divides: the factor is what fits both, the rest is black.
    const Picture render = noise(out.width / 2 - 7, out.height / 2 - 4);
    // With a render of w/2-7 by h/2-4 at factor 2, the image covers w-14 by h-8, leaving 14
    // columns split 7 and 7 and 8 rows split 4 and 4.
    const std::uint32_t left = 7, top = 4;
    auto up = build(render, config::kScalingInteger);
    const Picture shown = scale(*up, render);
    int wrong = 0;
    for (std::uint32_t y = 0; y < out.height; ++y)
        for (std::uint32_t x = 0; x < out.width; ++x) {
            const bool inside =
                x >= left && x < left + render.width * 2 && y >= top && y < top + render.height * 2;
            // Outside the image, all four bytes including alpha must be zero.
            const std::uint8_t black[4] = {0, 0, 0, 0};
            const std::uint8_t* want = inside ? render.at((x - left) / 2, (y - top) / 2) : black;
            if (std::memcmp(shown.at(x, y), want, 4) != 0) ++wrong;
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(UpscalerOnLavapipe, FlatColourStaysFlatInEveryMode) {
    const VkExtent2D out = game_->extent();
    Picture render(out.width / 2, out.height / 2);
    render.fill([](std::uint32_t, std::uint32_t) {
        return std::array<std::uint8_t, 4>{40, 120, 200, 255};
    });
    for (config::Scaling mode : {config::kScalingFsr1, config::kScalingBilinear}) {
        // Sharpness 1.0 gives the strongest lobe, so even the sharpest FSR pass must leave a flat
        // picture within 1 per colour channel; alpha is not compared.
        auto up = build(render, mode, 1.0);
        const Picture shown = scale(*up, render);
        int off = 0;
        for (std::uint32_t y = 0; y < out.height; ++y)
            for (std::uint32_t x = 0; x < out.width; ++x)
                for (int c = 0; c < 3; ++c)
                    if (std::abs(shown.at(x, y)[c] - render.at(0, 0)[c]) > 1) ++off;
        EXPECT_EQ(off, 0) << "mode " << mode;
    }
}

TEST_F(UpscalerOnLavapipe, FsrKeepsABlackWhiteEdgeMonotoneAndItsPlateausExact) {
    const VkExtent2D out = game_->extent();
    // The edge is at a quarter of the output width in the render, which falls at the middle of the
    // output after doubling.
    const Picture render = step(out.width / 2, out.height / 2, out.width / 4, 0, 255);
    auto up = build(render, config::kScalingFsr1, 1.0);
    const Picture shown = scale(*up, render);
    for (std::uint32_t y = 0; y < out.height; ++y) {
        const std::vector<int> values = row(shown, y);
        // A sorted row means no value dips before the edge or overshoots after it.
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << "row " << y;
        // Sharpening has no room beyond 0 and 255: the plateaus stay exact.
        EXPECT_EQ(values[out.width / 4], 0) << "row " << y;
        EXPECT_EQ(values[3 * out.width / 4], 255) << "row " << y;
    }
}

TEST_F(UpscalerOnLavapipe, FsrSharpensAGreyEdgeMoreThanBilinearWithoutClipping) {
    const VkExtent2D out = game_->extent();
    const Picture render = step(out.width / 2, out.height / 2, out.width / 4, 64, 192);
    auto bilinear = build(render, config::kScalingBilinear);
    // Each upscaler is released before the next one is built on the same swapchain, and the same
    // middle row is compared for all three.
    const std::vector<int> smooth = row(scale(*bilinear, render), out.height / 2);
    bilinear.reset();
    auto soft = build(render, config::kScalingFsr1, 0.0);
    const std::vector<int> fsrSoft = row(scale(*soft, render), out.height / 2);
    soft.reset();
    auto sharp = build(render, config::kScalingFsr1, 1.0);
    const std::vector<int> fsrSharp = row(scale(*sharp, render), out.height / 2);

    // Even at sharpness 0, FSR's steepest step must be larger than bilinear's, and at sharpness 1
    // it must be at least as large as at 0.
    EXPECT_GT(steepest(fsrSoft), steepest(smooth));
    EXPECT_GE(steepest(fsrSharp), steepest(fsrSoft));
    // The sharpening lobe is limited so that nothing reaches 0 or 255, and
    // far from the edge the two grey levels stay as they were.
    const auto [low, high] = std::minmax_element(fsrSharp.begin(), fsrSharp.end());
    EXPECT_GT(*low, 0);
    EXPECT_LT(*high, 255);
    // The ends of the row are far from the edge, so they keep the exact render levels.
    EXPECT_EQ(fsrSharp.front(), 64);
    EXPECT_EQ(fsrSharp.back(), 192);
}

// The sharpening pass on its own, as the FSR 1 formula has it: each pixel
// takes a negative lobe of its four neighbours, the lobe limited to what
// keeps the darkest and brightest outcomes inside 0..1 and never beyond
// 1/4 - 1/16, then scaled by the sharpness in stops (0.5 at sharpness 0.5).
// Channels in RGBA order; the values stay clear of 0 and 1.
std::array<float, 3> rcasReference(const Picture& in, std::int32_t x, std::int32_t y,
                                   double sharpness) {
    // Coordinates are clamped, so a border pixel uses itself in place of its missing neighbour.
    // The result is in the picture's own byte order, scaled to 0..1.
    auto at = [&](std::int32_t px, std::int32_t py) {
        px = std::clamp(px, 0, static_cast<std::int32_t>(in.width) - 1);
        py = std::clamp(py, 0, static_cast<std::int32_t>(in.height) - 1);
        const std::uint8_t* p =
            in.at(static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py));
        return std::array<float, 3>{p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
    };
    // b, d, f and h are the neighbours above, left, right and below; e is the centre pixel.
    const auto b = at(x, y - 1), d = at(x - 1, y), e = at(x, y), f = at(x + 1, y), h = at(x, y + 1);
    float lobe = -1.0f;
    for (int c = 0; c < 3; ++c) {
        const float lowest = std::min({b[c], d[c], f[c], h[c]});
        const float highest = std::max({b[c], d[c], f[c], h[c]});
        // toZero is how strong a negative lobe may be before the darkest outcome would fall below
        // 0.
        const float toZero = std::min(lowest, e[c]) / (4.0f * highest);
        // toOne is the same limit toward 1; its denominator is negative because lowest stays below
        // 1.
        const float toOne = (1.0f - std::max(highest, e[c])) / (4.0f * lowest - 4.0f);
        // Starting at -1, the running maximum keeps the weakest lobe any channel allows, so no
        // channel leaves 0..1.
        lobe = std::max(lobe, std::max(-toZero, toOne));
    }
    // The lobe is held between -(0.25 - 0.0625) = -0.1875 and 0.
    lobe = std::max(-(0.25f - 1.0f / 16.0f), std::min(lobe, 0.0f));
    // The factor is 2^(-2(1 - s)): 1 at sharpness 1, and 0.25 at sharpness 0.
    lobe *= static_cast<float>(std::exp2(-2.0 * (1.0 - sharpness)));
    std::array<float, 3> out{};
    for (int c = 0; c < 3; ++c)
        out[c] = (lobe * (b[c] + d[c] + f[c] + h[c]) + e[c]) / (4.0f * lobe + 1.0f);
    return out;
}

// Runs the upscaler's own sharpening pipeline, with its own constants and
// sampler, on `input` (R8G8B8A8) and reads back what it wrote.
Picture sharpenOnly(SwapchainUpscaler& up, const Picture& input) {
    // Everything is made on the upscaler's device, using its sampler, set layout, pipeline layout
    // and constants, so only the RCAS pass itself is exercised.
    const GameDevice& g = *up.gameDevice;
    const VkExtent2D extent{input.width, input.height};
    VkDeviceMemory inMemory = VK_NULL_HANDLE, outMemory = VK_NULL_HANDLE;
    // createScalerImage returns the image and hands back its memory through inMemory, which the
    // caller frees at the end.
    const VkImage in = SwapchainUpscaler::createScalerImage(
        up, extent, VK_FORMAT_R8G8B8A8_UNORM,
        VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, 0, inMemory);
    const VkImage out = SwapchainUpscaler::createScalerImage(
        up, extent, VK_FORMAT_R8G8B8A8_UNORM,
        VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, 0, outMemory);
    auto view = [&](VkImage image) {
        auto info = vkStruct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
        info.image = image;
        info.viewType = VK_IMAGE_VIEW_TYPE_2D;
        info.format = VK_FORMAT_R8G8B8A8_UNORM;
        info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        VkImageView made = VK_NULL_HANDLE;
        check(g.vkCreateImageView(g.device, &info, nullptr, &made), "test view");
        return made;
    };
    // Both views are R8G8B8A8, matching the images and the input's byte order.
    const VkImageView inView = view(in), outView = view(out);

    // One sampled image at binding 0 and one storage image at binding 1, the two bindings the
    // writes below fill.
    const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1},
                                          {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1}};
    auto poolInfo =
        vkStruct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    poolInfo.maxSets = 1;
    poolInfo.poolSizeCount = 2;
    poolInfo.pPoolSizes = sizes;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    check(g.vkCreateDescriptorPool(g.device, &poolInfo, nullptr, &pool), "test descriptor pool");
    auto allocate =
        vkStruct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    allocate.descriptorPool = pool;
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &up.setLayout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    check(g.vkAllocateDescriptorSets(g.device, &allocate, &set), "test descriptor set");
    // Both images are described in GENERAL, the layout the barrier before the dispatch puts them
    // in.
    const VkDescriptorImageInfo images[] = {{up.sampler, inView, VK_IMAGE_LAYOUT_GENERAL},
                                            {VK_NULL_HANDLE, outView, VK_IMAGE_LAYOUT_GENERAL}};
    VkWriteDescriptorSet writes[2]{};
    for (std::uint32_t i = 0; i < 2; ++i) {
        writes[i] = vkStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
        writes[i].dstSet = set;
        writes[i].dstBinding = i;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType =
            i == 0 ? VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
        writes[i].pImageInfo = &images[i];
    }
    g.vkUpdateDescriptorSets(g.device, 2, writes, 0, nullptr);

    Buffer upload(g, input.bytes.size());
    std::memcpy(upload.mapped, input.bytes.data(), input.bytes.size());
    Buffer readback(g, input.bytes.size());
    auto poolCreate = vkStruct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    VkCommandPool commandPool = VK_NULL_HANDLE;
    check(g.vkCreateCommandPool(g.device, &poolCreate, nullptr, &commandPool), "test pool");
    auto bufferInfo =
        vkStruct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    bufferInfo.commandPool = commandPool;
    bufferInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    bufferInfo.commandBufferCount = 1;
    VkCommandBuffer c = VK_NULL_HANDLE;
    check(g.vkAllocateCommandBuffers(g.device, &bufferInfo, &c), "test buffer");
    auto begin = vkStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    g.vkBeginCommandBuffer(c, &begin);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {extent.width, extent.height, 1};
    // UNDEFINED discards the old contents of the input image, which the copy then fills
    // completely.
    VkImageMemoryBarrier toFill =
        transition(in, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                   VK_ACCESS_TRANSFER_WRITE_BIT);
    g.vkCmdPipelineBarrier(c, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                           0, nullptr, 0, nullptr, 1, &toFill);
    g.vkCmdCopyBufferToImage(c, upload.buffer, in, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                             &region);
    // The input becomes readable by the shader and the output writable by it, both in GENERAL,
    // before the compute stage.
    const VkImageMemoryBarrier toShader[] = {
        transition(in, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
                   VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT),
        transition(out, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0,
                   VK_ACCESS_SHADER_WRITE_BIT)};
    g.vkCmdPipelineBarrier(c, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                           0, 0, nullptr, 0, nullptr, 2, toShader);
    g.vkCmdBindPipeline(c, VK_PIPELINE_BIND_POINT_COMPUTE, up.rcasPipeline);
    g.vkCmdBindDescriptorSets(c, VK_PIPELINE_BIND_POINT_COMPUTE, up.pipelineLayout, 0, 1, &set, 0,
                              nullptr);
    g.vkCmdPushConstants(c, up.pipelineLayout, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                         sizeof(up.rcasConstants), up.rcasConstants.data());
    // Groups of 16 by 16 pixels, rounded up: the 40 by 20 input gives 3 by 2 groups, so the last
    // column and the last row of groups are only partly filled.
    g.vkCmdDispatch(c, (extent.width + 15) / 16, (extent.height + 15) / 16, 1);
    VkImageMemoryBarrier toRead =
        transition(out, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                   VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT);
    g.vkCmdPipelineBarrier(c, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                           0, 0, nullptr, 0, nullptr, 1, &toRead);
    g.vkCmdCopyImageToBuffer(c, out, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer, 1,
                             &region);
    // This barrier makes the copy's writes visible to host reads before the memcpy below.
    auto toHost = vkStruct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
    toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    g.vkCmdPipelineBarrier(c, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                           &toHost, 0, nullptr, 0, nullptr);
    check(g.vkEndCommandBuffer(c), "test record");
    auto submit = vkStruct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &c;
    VkQueue queue = VK_NULL_HANDLE;
    g.vkGetDeviceQueue(g.device, 0, 0, &queue);
    check(g.vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE), "test submit");
    // Waiting for the queue to go idle ensures the readback is complete before the mapped memory
    // is read.
    check(g.vkQueueWaitIdle(queue), "test wait");

    Picture result(input.width, input.height);
    std::memcpy(result.bytes.data(), readback.mapped, result.bytes.size());
    // The pool goes first, which frees its command buffer; each image is destroyed before its
    // memory is freed. The Buffer destructors run on return.
    g.vkDestroyCommandPool(g.device, commandPool, nullptr);
    g.vkDestroyDescriptorPool(g.device, pool, nullptr);
    g.vkDestroyImageView(g.device, inView, nullptr);
    g.vkDestroyImageView(g.device, outView, nullptr);
    g.vkDestroyImage(g.device, in, nullptr);
    g.vkDestroyImage(g.device, out, nullptr);
    g.vkFreeMemory(g.device, inMemory, nullptr);
    g.vkFreeMemory(g.device, outMemory, nullptr);
    return result;
}

// A coloured block on a coloured ground, with edges in both directions and
// a width that leaves a part-filled tile: every pixel of the pass's output
// is the formula's value at the profile's sharpness, written blue first
// for the blue-first swapchain.
TEST_F(UpscalerOnLavapipe, FsrSharpensEachPixelByTheFormulaAtTheProfilesSharpness) {
    // The block spans x 10..22 and y 6..13, giving edges in both directions inside the 40 by 20
    // picture.
    Picture input(40, 20);
    input.fill([](std::uint32_t x, std::uint32_t y) {
        const bool block = x >= 10 && x < 23 && y >= 6 && y < 14;
        return block ? std::array<std::uint8_t, 4>{200, 170, 150, 255}
                     : std::array<std::uint8_t, 4>{60, 90, 120, 255};
    });
    const VkExtent2D out = game_->extent();
    // This noise picture only sets the render extent that build needs; sharpenOnly works on input
    // instead.
    const Picture render = noise(out.width / 2, out.height / 2);
    for (double sharpness : {0.0, 0.5}) {
        SCOPED_TRACE(sharpness);
        auto up = build(render, config::kScalingFsr1, sharpness);
        // bgr must be set because the pass is expected to swap red and blue for this swapchain.
        ASSERT_TRUE(up->bgr);
        const Picture shown = sharpenOnly(*up, input);
        int wrong = 0, sharpened = 0;
        std::string first;
        for (std::uint32_t y = 0; y < input.height; ++y)
            for (std::uint32_t x = 0; x < input.width; ++x) {
                const auto want = rcasReference(input, static_cast<std::int32_t>(x),
                                                static_cast<std::int32_t>(y), sharpness);
                const std::uint8_t* got = shown.at(x, y);
                for (int c = 0; c < 3; ++c) {
                    const float expected = want[c] * 255.0f;
                    const int value = got[2 - c];  // red and blue exchanged
                    // Each channel further than 1 from the reference counts as wrong, and the
                    // first mismatch is kept for the message.
                    if (std::abs(value - expected) > 1.0f && wrong++ == 0)
                        first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") channel " +
                                std::to_string(c) + ": " + std::to_string(value) + " instead of " +
                                std::to_string(expected);
                    // Channels that moved more than 4 from the input show that the pass changed
                    // something near the edges.
                    if (std::abs(value - input.at(x, y)[c]) > 4) ++sharpened;
                }
                EXPECT_EQ(got[3], 255);
            }
        EXPECT_EQ(wrong, 0) << first;
        EXPECT_GT(sharpened, 0) << "the edges were not sharpened at all";
    }
}

TEST_F(UpscalerOnLavapipe, FsrKeepsRedRedOnABlueFirstSwapchain) {
    const VkExtent2D out = game_->extent();
    Picture render(out.width / 2, out.height / 2);
    render.fill([](std::uint32_t, std::uint32_t) {
        // Pure red in blue-first bytes: blue 0, green 0, red 255.
        return std::array<std::uint8_t, 4>{0, 0, 255, 255};
    });
    auto up = build(render, config::kScalingFsr1);
    EXPECT_TRUE(up->bgr);
    // On this blue-first swapchain, the test expects the fifth RCAS constant to be 1.
    EXPECT_EQ(up->rcasConstants[4], 1u);
    const Picture shown = scale(*up, render);
    const std::uint8_t* centre = shown.at(out.width / 2, out.height / 2);
    EXPECT_EQ(centre[0], 0);    // blue
    EXPECT_EQ(centre[2], 255);  // red
}

// A game device function that fails on its nth call from when it is armed.
template <int Tag, class Pfn>
struct Faulty;
template <int Tag, class R, class... A>
struct Faulty<Tag, R(VKAPI_PTR*)(A...)> {
    using Fn = R(VKAPI_PTR*)(A...);
    // Each Tag has its own statics, so two cases that wrap the same function, such as
    // vkCreateImage at tags 0 and 6, do not share a counter.
    static inline Fn real = nullptr;
    static inline int calls = 0;
    static inline int failAt = 0;
    static R VKAPI_CALL call(A... args) {
        // Only the nth call fails, without reaching the real function; every call before and after
        // it goes through.
        if (++calls == failAt) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
        return real(args...);
    }
};

// Arms one fault in a copy of the game's functions; the copy is what the
// upscaler gets.
template <int Tag, class Pfn>
std::function<void(GameDevice&)> failing(Pfn DeviceDispatch::*slot, int nth) {
    // The lambda swaps the pointer in the copy it is given, leaving game_'s own table untouched,
    // and resets calls so that nth counts from arming.
    return [slot, nth](GameDevice& g) {
        using F = Faulty<Tag, Pfn>;
        F::real = g.*slot;
        F::calls = 0;
        F::failAt = nth;
        g.*slot = &F::call;
    };
}

TEST_F(UpscalerOnLavapipe, AFailureAtEachCreationStepLeavesNothingBehind) {
    // With a null array, the call returns only the image count.
    std::uint32_t images = 0;
    game_->game().vkGetSwapchainImagesKHR(game_->game().device, game_->swapchain(), &images,
                                          nullptr);
    ASSERT_GE(images, 2u);
    // last is used as nth for steps made once per swapchain image; last + 1 and last + 2 reach the
    // calls that come after those.
    const int last = static_cast<int>(images);
    struct Case {
        const char* step;
        std::function<void(GameDevice&)> arm;
    };
    const Case cases[] = {
        {"scaler image", failing<0>(&DeviceDispatch::vkCreateImage, 2)},
        {"scaler image memory", failing<1>(&DeviceDispatch::vkAllocateMemory, 2)},
        {"bind scaler memory", failing<2>(&DeviceDispatch::vkBindImageMemory, 1)},
        {"image view", failing<3>(&DeviceDispatch::vkCreateImageView, last)},
        {"semaphore", failing<4>(&DeviceDispatch::vkCreateSemaphore, 2)},
        {"fence", failing<5>(&DeviceDispatch::vkCreateFence, last)},
        // The FSR objects, after every render image exists.
        {"scaler image", failing<6>(&DeviceDispatch::vkCreateImage, last + 2)},
        {"image view", failing<7>(&DeviceDispatch::vkCreateImageView, last + 1)},
        {"sampler", failing<8>(&DeviceDispatch::vkCreateSampler, 1)},
        {"set layout", failing<9>(&DeviceDispatch::vkCreateDescriptorSetLayout, 1)},
        {"pipeline layout", failing<10>(&DeviceDispatch::vkCreatePipelineLayout, 1)},
        {"shader module", failing<11>(&DeviceDispatch::vkCreateShaderModule, 2)},
        {"FSR pipeline", failing<12>(&DeviceDispatch::vkCreateComputePipelines, 2)},
        {"descriptor pool", failing<13>(&DeviceDispatch::vkCreateDescriptorPool, 1)},
        {"descriptor set", failing<14>(&DeviceDispatch::vkAllocateDescriptorSets, last + 1)},
    };
    const VkExtent2D out = game_->extent();
    for (const Case& c : cases) {
        // A fresh copy for each case, so exactly one function is faulty at a time.
        GameDevice faulty = game_->game();
        c.arm(faulty);
        SwapchainUpscaler up;
        try {
            SwapchainUpscaler::create(0.5, up, faulty, game_->swapchain(),
                                      gameRequest({out.width / 2, out.height / 2}), out,
                                      config::kScalingFsr1);
            // If create returns normally, the armed call was never reached.
            ADD_FAILURE() << c.step << ": nothing failed";
        } catch (const quorvane::motion::VulkanError& e) {
            // rfind(step, 0) == 0 requires the message to begin with the step's name.
            EXPECT_EQ(std::string(e.what()).rfind(c.step, 0), 0u) << e.what();
            EXPECT_EQ(e.result, VK_ERROR_OUT_OF_DEVICE_MEMORY);
        }
        // After the throw, the upscaler must hold no per-image objects.
        EXPECT_TRUE(up.renderImages.empty() && up.renderViews.empty() &&
                    up.doneSemaphores.empty() && up.fences.empty())
            << c.step;
        // No shared FSR object handle may be left set either.
        EXPECT_FALSE(up.easuImage || up.rcasImage || up.sampler || up.setLayout ||
                     up.pipelineLayout || up.easuPipeline || up.descriptorPool)
            << c.step;
    }
    // Whatever a failed step had made and left alive, the validation layer
    // reports when the device goes (TearDown).
}

}  // namespace
}  // namespace kestrelune::layer::test
