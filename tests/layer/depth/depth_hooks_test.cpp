// The depth-tracking commands through the layer, with the fake next layer
// below: every command reaches the next layer, tracked or not, and what a
// game records comes back as the frame's depth image.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "layer/depth/depth_hooks.h"
#include "layer/depth/depth_image.h"
#include "layer/depth/depth_tracker.h"
#include "layer/registries.h"
#include "tests/support/fake_next_layer.h"

namespace kestrelune::layer {
namespace {

using test::FakeNextLayer;

// Every depth image in these tests has this size, and findDepthImage is always asked for it,
// except once with a width of 321 that must match nothing.
constexpr VkExtent2D kExtent{320, 180};

// Describes a single-sample 2D image with one mip level and one layer at kExtent. Only the format
// and usage change between callers, and every other field stays zeroed.
VkImageCreateInfo depthImageInfo(VkFormat format, VkImageUsageFlags usage) {
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {kExtent.width, kExtent.height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.usage = usage;
    return info;
}

// Each test gets a new fake next layer, a plain game device created on it, and one command buffer
// of that device. The members depend on one another in the order they are declared: plain takes
// fake, and device and commands read plain.device.
struct DepthHooks : ::testing::Test {
    FakeNextLayer fake;
    test::PlainGameDevice plain{fake};
    VkDevice device = plain.device;
    VkCommandBuffer commands = fake.commandBufferOf(plain.device);

    // The test process runs without KESTRELUNE_DEPTH, so its devices have no
    // tracker until a test gives them one.
    void track() {
        // ASSERT_NE in this void helper returns only from track(), not from the calling test. The
        // tracker is assigned while holding the registry mutex.
        DeviceRecord* record = findDevice(device);
        ASSERT_NE(record, nullptr);
        std::lock_guard lock(registryMutex());
        record->depthTracker = makeDepthTracker();
    }
    int callsOf(const std::string& name) {
        // The call log is copied and then counted by exact name, so a command that was forwarded
        // twice would count 2.
        const auto calls = fake.calls();
        return static_cast<int>(std::count(calls.begin(), calls.end(), name));
    }

    // A game's depth buffer with its view, render pass and framebuffer.
    struct Scene {
        // Every handle starts out null, so a create that failed to fill one leaves VK_NULL_HANDLE
        // behind, which is what the first test checks for.
        VkImage image = VK_NULL_HANDLE;
        VkImageView view = VK_NULL_HANDLE;
        VkRenderPass pass = VK_NULL_HANDLE;
        VkFramebuffer framebuffer = VK_NULL_HANDLE;
    };
    // The checks use EXPECT rather than ASSERT because gtest's fatal assertions can only sit in
    // functions returning void. The depth attachment is index 1 in the render pass, the
    // framebuffer and beginPass's clear values alike. It clears on load and ends in the
    // depth-stencil attachment layout.
    Scene makeScene(VkFramebufferCreateFlags framebufferFlags = 0) {
        Scene s;
        const VkImageCreateInfo image =
            depthImageInfo(VK_FORMAT_D16_UNORM, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
        EXPECT_EQ(vkCreateImage(device, &image, nullptr, &s.image), VK_SUCCESS);
        VkImageViewCreateInfo view{};
        view.image = s.image;
        EXPECT_EQ(vkCreateImageView(device, &view, nullptr, &s.view), VK_SUCCESS);
        VkAttachmentDescription2 attachments[2]{};
        attachments[0].format = VK_FORMAT_B8G8R8A8_UNORM;
        attachments[1].format = VK_FORMAT_D16_UNORM;
        attachments[1].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        attachments[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        VkRenderPassCreateInfo2 pass{};
        pass.attachmentCount = 2;
        pass.pAttachments = attachments;
        EXPECT_EQ(vkCreateRenderPass2(device, &pass, nullptr, &s.pass), VK_SUCCESS);
        const VkImageView views[2] = {reinterpret_cast<VkImageView>(0x77), s.view};
        VkFramebufferCreateInfo framebuffer{};
        framebuffer.flags = framebufferFlags;
        framebuffer.renderPass = s.pass;
        framebuffer.attachmentCount = 2;
        framebuffer.pAttachments = views;
        EXPECT_EQ(vkCreateFramebuffer(device, &framebuffer, nullptr, &s.framebuffer), VK_SUCCESS);
        return s;
    }
    // Only clears[1], the depth attachment's clear, is set. A clear of 0.0 is reported back as
    // reversedZ true, and after a clear of 1.0 it comes back false.
    void beginPass(const Scene& s, float depthClear) {
        VkClearValue clears[2]{};
        clears[1].depthStencil.depth = depthClear;
        VkRenderPassBeginInfo begin{};
        begin.renderPass = s.pass;
        begin.framebuffer = s.framebuffer;
        begin.clearValueCount = 2;
        begin.pClearValues = clears;
        vkCmdBeginRenderPass(commands, &begin, VK_SUBPASS_CONTENTS_INLINE);
    }
};

// A device without a tracker is served like any other: nothing the game
// records or creates is dropped or refused.
TEST_F(DepthHooks, WithoutATrackerEveryCommandReachesTheNextLayer) {
    // The log is cleared here so that each of the fourteen names below must appear exactly once,
    // with no call dropped or duplicated.
    fake.clearCalls();
    const Scene s = makeScene();
    EXPECT_NE(s.image, VK_NULL_HANDLE);
    EXPECT_NE(s.framebuffer, VK_NULL_HANDLE);
    // This empty create info exercises vkCreateRenderPass, while makeScene uses
    // vkCreateRenderPass2, so both versions are shown to pass through.
    VkRenderPassCreateInfo pass1{};
    VkRenderPass renderPass = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateRenderPass(device, &pass1, nullptr, &renderPass), VK_SUCCESS);
    beginPass(s, 0.0f);
    VkRenderPassBeginInfo begin{};
    // Begin infos that are empty or null-chained must still be forwarded when no tracker exists.
    vkCmdBeginRenderPass2(commands, &begin, nullptr);
    VkRenderingInfo rendering{};
    vkCmdBeginRendering(commands, &rendering);
    vkCmdPipelineBarrier(commands, 0, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr);
    VkDependencyInfo dependency{};
    vkCmdPipelineBarrier2(commands, &dependency);
    vkDestroyFramebuffer(device, s.framebuffer, nullptr);
    vkDestroyRenderPass(device, s.pass, nullptr);
    vkDestroyImageView(device, s.view, nullptr);
    vkDestroyImage(device, s.image, nullptr);
    for (const char* name :
         {"vkCreateImage", "vkCreateImageView", "vkCreateRenderPass", "vkCreateRenderPass2",
          "vkCreateFramebuffer", "vkCmdBeginRenderPass", "vkCmdBeginRenderPass2",
          "vkCmdBeginRendering", "vkCmdPipelineBarrier", "vkCmdPipelineBarrier2",
          "vkDestroyFramebuffer", "vkDestroyRenderPass", "vkDestroyImageView", "vkDestroyImage"})
        EXPECT_EQ(callsOf(name), 1) << name;
    // The game's own usage, untouched.
    EXPECT_EQ(fake.imageUsages,
              std::vector<VkImageUsageFlags>{VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT});
    // Without a tracker nothing is recorded, so even the image the pass just used is not found.
    EXPECT_FALSE(findDepthImage(device, kExtent).found);
}

TEST_F(DepthHooks, ARecordedFrameGivesItsDepthImage) {
    // track() runs before makeScene so the image is created through the tracked path, which adds
    // TRANSFER_SRC to the usage the next layer sees.
    track();
    const Scene s = makeScene();
    // The layer asks for a copyable image.
    ASSERT_EQ(fake.imageUsages.size(), 1u);
    EXPECT_EQ(fake.imageUsages[0],
              VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
    // The log is cleared after makeScene so the count below covers only this one begin.
    fake.clearCalls();
    beginPass(s, 0.0f);
    EXPECT_EQ(callsOf("vkCmdBeginRenderPass"), 1);
    // The layout comes from the render pass's finalLayout for attachment 1, and reversedZ comes
    // from the 0.0 depth clear.
    DepthImageChoice choice = findDepthImage(device, kExtent);
    ASSERT_TRUE(choice.found);
    EXPECT_EQ(choice.image, s.image);
    EXPECT_EQ(choice.format, VK_FORMAT_D16_UNORM);
    EXPECT_EQ(choice.layout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
    EXPECT_TRUE(choice.reversedZ);
    // A successful find uses up the recorded use: a second query with nothing recorded in between
    // finds nothing.
    EXPECT_FALSE(findDepthImage(device, kExtent).found) << "nothing was used since";

    // A barrier through the layer moves the layout on, and still reaches
    // the next layer.
    beginPass(s, 1.0f);
    // Only the image, the two layouts and the depth aspect are set; that is enough to move the
    // tracked layout to shader-read.
    VkImageMemoryBarrier2 barrier{};
    barrier.image = s.image;
    barrier.oldLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    barrier.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    barrier.subresourceRange.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
    VkDependencyInfo dependency{};
    dependency.imageMemoryBarrierCount = 1;
    dependency.pImageMemoryBarriers = &barrier;
    vkCmdPipelineBarrier2(commands, &dependency);
    EXPECT_EQ(callsOf("vkCmdPipelineBarrier2"), 1);
    choice = findDepthImage(device, kExtent);
    ASSERT_TRUE(choice.found);
    EXPECT_EQ(choice.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    EXPECT_FALSE(choice.reversedZ);
    EXPECT_FALSE(findDepthImage(device, {kExtent.width + 1, kExtent.height}).found);

    // Only the image is destroyed; the framebuffer still names its view. A pass on that
    // framebuffer then yields nothing.
    vkDestroyImage(device, s.image, nullptr);
    beginPass(s, 1.0f);
    EXPECT_FALSE(findDepthImage(device, kExtent).found);
}

TEST_F(DepthHooks, AnImagelessFramebufferCountsNoUse) {
    // An imageless framebuffer names no views at creation, and beginPass supplies none, so no
    // image is known to have been used.
    track();
    const Scene s = makeScene(VK_FRAMEBUFFER_CREATE_IMAGELESS_BIT);
    beginPass(s, 0.0f);
    EXPECT_FALSE(findDepthImage(device, kExtent).found);
}

// A driver that refuses the copy usage creates the image the game asked for,
// which is then not followed.
TEST_F(DepthHooks, ARefusedCopyUsageIsRetriedAsTheGameAskedForIt) {
    track();
    // The first create answers VK_ERROR_FORMAT_NOT_SUPPORTED. The layer then retries with the
    // game's usage alone, and that retry succeeds.
    fake.imageResults = {VK_ERROR_FORMAT_NOT_SUPPORTED};
    const VkImageCreateInfo info =
        depthImageInfo(VK_FORMAT_D32_SFLOAT, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
    VkImage image = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateImage(device, &info, nullptr, &image), VK_SUCCESS);
    EXPECT_NE(image, VK_NULL_HANDLE);
    // Two creates reach the fake in order: first with TRANSFER_SRC added, then with the game's
    // usage alone.
    EXPECT_EQ(fake.imageUsages, (std::vector<VkImageUsageFlags>{
                                    info.usage | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, info.usage}));
    // An image created without the copy usage is not followed by the tracker.
    EXPECT_FALSE(findDevice(device)->depthTracker->image(image));

    // The retry's own failure is the game's answer.
    fake.imageResults = {VK_ERROR_OUT_OF_DEVICE_MEMORY, VK_ERROR_OUT_OF_HOST_MEMORY};
    // Both queued results are consumed in order. The second one, from the retry, is what the game
    // receives.
    EXPECT_EQ(vkCreateImage(device, &info, nullptr, &image), VK_ERROR_OUT_OF_HOST_MEMORY);

    // An image the game already made copyable needs no retry.
    fake.imageUsages.clear();
    // The usage already includes TRANSFER_SRC, so nothing is added and a failure is returned as
    // is. The single entry in imageUsages shows that no retry was made.
    fake.imageResults = {VK_ERROR_OUT_OF_DEVICE_MEMORY};
    const VkImageCreateInfo copyable =
        depthImageInfo(VK_FORMAT_D24_UNORM_S8_UINT, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT |
                                                        VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
    EXPECT_EQ(vkCreateImage(device, &copyable, nullptr, &image), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_EQ(fake.imageUsages.size(), 1u);
}

TEST_F(DepthHooks, UnknownDevicesAndMissingCommands) {
    // This object is never registered with the layer, so the device and command buffer made from
    // it are unknown.
    test::FakeObject stranger{&stranger, 0};
    auto unknown = reinterpret_cast<VkDevice>(&stranger);
    const VkImageCreateInfo info =
        depthImageInfo(VK_FORMAT_D16_UNORM, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
    VkImage image = VK_NULL_HANDLE;
    // For an unknown device the create is refused here with VK_ERROR_INITIALIZATION_FAILED.
    EXPECT_EQ(vkCreateImage(unknown, &info, nullptr, &image), VK_ERROR_INITIALIZATION_FAILED);
    EXPECT_FALSE(findDepthImage(unknown, kExtent).found);
    // An unknown command buffer with a null begin info must simply return; the test only requires
    // that this call completes.
    vkCmdBeginRenderPass(reinterpret_cast<VkCommandBuffer>(&stranger), nullptr,
                         VK_SUBPASS_CONTENTS_INLINE);
}

}  // namespace
}  // namespace kestrelune::layer
