// Which images the depth tracking follows, what the game's commands teach it
// about them, and which one a present gets as the frame's depth.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "layer/depth/depth_choice.h"
#include "layer/depth/depth_rules.h"
#include "layer/depth/depth_tracker.h"

namespace kestrelune::layer {
namespace {

// Turns an integer into a handle type. The values serve only as distinct map keys.
template <class Handle>
Handle handle(std::uintptr_t value) {
    return reinterpret_cast<Handle>(value);
}

// The swapchain extent: an image must match this size before it can be chosen.
constexpr VkExtent2D kExtent{640, 360};
// This is stored as an integer because the tracker's layout field uses 0 to mean that the layout
// is unknown.
constexpr std::uint32_t kAttachmentLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;

// To be a candidate, an image needs a depth format, depth-stencil attachment usage, a 2D type, one
// sample and one layer. D16, D32 and D32S8 are tracked and gain TRANSFER_SRC. D24S8 is tracked
// only when the game already asked for copies. X8D24 and D16S8 are candidates but are never
// tracked.
TEST(DepthRules, ImagePlans) {
    struct Case {
        const char* what;
        VkFormat format;
        VkImageUsageFlags usage;
        VkImageType type;
        VkSampleCountFlagBits samples;
        std::uint32_t layers;
        bool candidate;
        bool tracked;
        bool addsTransferSource;
    };
    constexpr auto kDepthUse = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    constexpr auto kCopyUse = VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    const Case cases[] = {
        {"D16", VK_FORMAT_D16_UNORM, kDepthUse, VK_IMAGE_TYPE_2D, VK_SAMPLE_COUNT_1_BIT, 1, true,
         true, true},
        {"D32", VK_FORMAT_D32_SFLOAT, kDepthUse, VK_IMAGE_TYPE_2D, VK_SAMPLE_COUNT_1_BIT, 1, true,
         true, true},
        {"D32S8", VK_FORMAT_D32_SFLOAT_S8_UINT, kDepthUse, VK_IMAGE_TYPE_2D, VK_SAMPLE_COUNT_1_BIT,
         1, true, true, true},
        {"D24S8 as the game asked", VK_FORMAT_D24_UNORM_S8_UINT, kDepthUse, VK_IMAGE_TYPE_2D,
         VK_SAMPLE_COUNT_1_BIT, 1, true, false, false},
        {"D24S8 copyable by the game", VK_FORMAT_D24_UNORM_S8_UINT, kDepthUse | kCopyUse,
         VK_IMAGE_TYPE_2D, VK_SAMPLE_COUNT_1_BIT, 1, true, true, false},
        {"X8D24", VK_FORMAT_X8_D24_UNORM_PACK32, kDepthUse, VK_IMAGE_TYPE_2D, VK_SAMPLE_COUNT_1_BIT,
         1, true, false, false},
        {"D16S8", VK_FORMAT_D16_UNORM_S8_UINT, kDepthUse, VK_IMAGE_TYPE_2D, VK_SAMPLE_COUNT_1_BIT,
         1, true, false, false},
        {"colour", VK_FORMAT_R8G8B8A8_UNORM, kDepthUse, VK_IMAGE_TYPE_2D, VK_SAMPLE_COUNT_1_BIT, 1,
         false, false, false},
        {"sampled only", VK_FORMAT_D32_SFLOAT, VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_TYPE_2D,
         VK_SAMPLE_COUNT_1_BIT, 1, false, false, false},
        {"multisampled", VK_FORMAT_D32_SFLOAT, kDepthUse, VK_IMAGE_TYPE_2D, VK_SAMPLE_COUNT_4_BIT,
         1, false, false, false},
        {"layered", VK_FORMAT_D32_SFLOAT, kDepthUse, VK_IMAGE_TYPE_2D, VK_SAMPLE_COUNT_1_BIT, 6,
         false, false, false},
        {"3D", VK_FORMAT_D32_SFLOAT, kDepthUse, VK_IMAGE_TYPE_3D, VK_SAMPLE_COUNT_1_BIT, 1, false,
         false, false},
    };
    for (const Case& c : cases) {
        VkImageCreateInfo info{};
        info.imageType = c.type;
        info.format = c.format;
        info.samples = c.samples;
        info.arrayLayers = c.layers;
        info.usage = c.usage;
        const DepthImagePlan plan = planDepthImage(info);
        EXPECT_EQ(plan.candidate, c.candidate) << c.what;
        EXPECT_EQ(plan.tracked(), c.tracked) << c.what;
        // For "D24S8 copyable by the game", addsTransferSource is false, yet the copy bit is
        // expected anyway, because the game's own usage already holds it.
        EXPECT_EQ(plan.usage, c.addsTransferSource ? c.usage | kCopyUse : c.usage) << c.what;
    }
}

// The first attachment with a depth format wins. Here that is the D24S8 at index 1, ahead of the
// D32 at index 2, and it loads, so clears is false.
TEST(DepthRules, TheFirstDepthAttachmentOfARenderPass) {
    auto attachment = [](VkFormat format, VkAttachmentLoadOp load, VkImageLayout finalLayout) {
        VkAttachmentDescription a{};
        a.format = format;
        a.loadOp = load;
        a.finalLayout = finalLayout;
        return a;
    };
    const std::vector<VkAttachmentDescription> pass{
        attachment(VK_FORMAT_B8G8R8A8_UNORM, VK_ATTACHMENT_LOAD_OP_CLEAR,
                   VK_IMAGE_LAYOUT_PRESENT_SRC_KHR),
        attachment(VK_FORMAT_D24_UNORM_S8_UINT, VK_ATTACHMENT_LOAD_OP_LOAD,
                   VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL),
        attachment(VK_FORMAT_D32_SFLOAT, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_IMAGE_LAYOUT_GENERAL)};
    const DepthAttachmentInfo depth = depthAttachmentOf(std::span(pass));
    EXPECT_EQ(depth.attachment, 1);
    EXPECT_EQ(depth.finalLayout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
    EXPECT_FALSE(depth.clears);

    VkAttachmentDescription2 second{};
    second.format = VK_FORMAT_D16_UNORM;
    second.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    second.finalLayout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
    const std::vector<VkAttachmentDescription2> pass2{VkAttachmentDescription2{}, second};
    // In the VkAttachmentDescription2 list, the zeroed entry at index 0 has no depth format, so
    // the D16 at index 1 is found.
    const DepthAttachmentInfo depth2 = depthAttachmentOf(std::span(pass2));
    EXPECT_EQ(depth2.attachment, 1);
    EXPECT_EQ(depth2.finalLayout, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL);
    EXPECT_TRUE(depth2.clears);

    const std::vector<VkAttachmentDescription> colourOnly{pass[0]};
    // Both a list with no depth attachment and an empty span report -1.
    EXPECT_EQ(depthAttachmentOf(std::span(colourOnly)).attachment, -1);
    EXPECT_EQ(depthAttachmentOf(std::span<const VkAttachmentDescription>()).attachment, -1);
}

// An image the choice can take: right size and format, known layout, used.
DepthImageInfo usable(std::uint32_t uses, std::int32_t vote = -1) {
    DepthImageInfo info;
    info.format = VK_FORMAT_D32_SFLOAT;
    info.width = kExtent.width;
    info.height = kExtent.height;
    info.layout = kAttachmentLayout;
    info.useCount = uses;
    info.clearVote = vote;
    return info;
}

using Images = std::vector<std::pair<VkImage, DepthImageInfo>>;
// Fixed handles, so the expected winner can be named in each case.
const VkImage I1 = handle<VkImage>(0x11), I2 = handle<VkImage>(0x12), I3 = handle<VkImage>(0x13);

// An image is eligible only with the extent's size, a format other than packed 24-bit, a known
// layout and at least one use since the last choice. The most used eligible image wins, and a tie
// goes to the earlier entry.
TEST(DepthChoice, Table) {
    DepthImageInfo otherSize = usable(9, 0);
    otherSize.width = 320;
    DepthImageInfo d24 = usable(9);
    d24.format = VK_FORMAT_D24_UNORM_S8_UINT;
    DepthImageInfo noLayout = usable(9);
    noLayout.layout = 0;
    DepthImageInfo d16 = usable(2);
    d16.format = VK_FORMAT_D16_UNORM;
    DepthImageInfo d32s8 = usable(2);
    d32s8.format = VK_FORMAT_D32_SFLOAT_S8_UINT;
    d32s8.layout = VK_IMAGE_LAYOUT_GENERAL;

    struct Case {
        const char* what;
        Images images;
        bool found;
        VkImage image;
        bool reversedZ;
    };
    // Reversed Z follows the winner's own vote: 0 means reversed and 1 means standard. When the
    // winner has never been cleared, every image's vote counts. For example, I1 and I2 both vote
    // 0, which gives two votes for reversed. Equal votes give standard.
    const Case cases[] = {
        {"no images", {}, false, VK_NULL_HANDLE, false},
        {"another size", {{I1, otherSize}}, false, VK_NULL_HANDLE, false},
        {"packed 24-bit depth", {{I1, d24}}, false, VK_NULL_HANDLE, false},
        {"layout not known", {{I1, noLayout}}, false, VK_NULL_HANDLE, false},
        {"not used since the last choice", {{I1, usable(0)}}, false, VK_NULL_HANDLE, false},
        {"the most used", {{I1, usable(1)}, {I2, usable(3)}, {I3, usable(2)}}, true, I2, false},
        {"a tie goes to the first met", {{I1, usable(2)}, {I2, usable(2)}}, true, I1, false},
        {"ineligible images never win on count",
         {{I1, d24}, {I2, noLayout}, {I3, usable(1)}},
         true,
         I3,
         false},
        {"D16", {{I1, d16}}, true, I1, false},
        {"cleared to 0: reversed, whatever the others voted",
         {{I1, usable(1, 1)}, {I2, usable(1, 1)}, {I3, usable(5, 0)}},
         true,
         I3,
         true},
        {"cleared to 1: standard, whatever the others voted",
         {{I1, usable(1, 0)}, {I2, usable(1, 0)}, {I3, usable(5, 1)}},
         true,
         I3,
         false},
        {"never cleared: the majority, images of other sizes too",
         {{I1, otherSize}, {I2, usable(0, 0)}, {I3, usable(4, -1)}},
         true,
         I3,
         true},
        {"never cleared: the majority, votes met after the choice too",
         {{I1, usable(4, -1)}, {I2, usable(0, 0)}},
         true,
         I1,
         true},
        {"never cleared, votes even: standard",
         {{I1, usable(0, 0)}, {I2, usable(0, 1)}, {I3, usable(4, -1)}},
         true,
         I3,
         false},
    };
    for (const Case& c : cases) {
        Images images = c.images;
        const DepthImageChoice choice = chooseDepthImage(images, kExtent);
        EXPECT_EQ(choice.found, c.found) << c.what;
        EXPECT_EQ(choice.image, c.image) << c.what;
        EXPECT_EQ(choice.reversedZ, c.reversedZ) << c.what;
        // A choice that finds nothing leaves format and layout at 0.
        if (!c.found) {
            EXPECT_EQ(choice.format, 0u) << c.what;
            EXPECT_EQ(choice.layout, 0u) << c.what;
        }
        // Each choice sets every use count back to 0, whether or not it found an image.
        for (const auto& [image, info] : images)
            EXPECT_EQ(info.useCount, 0u) << c.what << ": counts start again";
        // A second choice sees only uses made after the first.
        EXPECT_FALSE(chooseDepthImage(images, kExtent).found) << c.what;
    }
    // The choice carries the winner's own format and layout, including a stencil format and
    // GENERAL.
    Images withStencil{{I1, d32s8}};
    const DepthImageChoice choice = chooseDepthImage(withStencil, kExtent);
    EXPECT_EQ(choice.format, VK_FORMAT_D32_SFLOAT_S8_UINT);
    EXPECT_EQ(choice.layout, VK_IMAGE_LAYOUT_GENERAL);
}

// One tracked 640x360 image reached through a view, a render pass and a
// framebuffer, as a game sets them up.
struct Tracker : ::testing::Test {
    DepthTracker tracker;
    const VkImage image = handle<VkImage>(0x100);
    const VkImageView view = handle<VkImageView>(0x200);
    const VkRenderPass clearing = handle<VkRenderPass>(0x300);
    const VkRenderPass loading = handle<VkRenderPass>(0x301);
    const VkFramebuffer framebuffer = handle<VkFramebuffer>(0x400);
    const VkImageView colourView = handle<VkImageView>(0x201);

    void SetUp() override {
        DepthImageInfo info;
        info.format = VK_FORMAT_D32_SFLOAT;
        info.width = kExtent.width;
        info.height = kExtent.height;
        tracker.addImage(image, info);
        tracker.addView(view, image);
        // The depth attachment is the second one: its clear value is at index 1.
        tracker.addRenderPass(clearing, {1, kAttachmentLayout, true});
        tracker.addRenderPass(loading, {1, kAttachmentLayout, false});
        tracker.addFramebuffer(framebuffer, {colourView, view});
    }

    // Only the depth member of each clear value is set. With withClearArray false, the count stays
    // but the pointer is null.
    void begin(VkRenderPass pass, std::vector<float> depthClears, bool withClearArray = true) {
        std::vector<VkClearValue> clears;
        for (float d : depthClears) {
            VkClearValue v{};
            v.depthStencil.depth = d;
            clears.push_back(v);
        }
        VkRenderPassBeginInfo info{};
        info.renderPass = pass;
        info.framebuffer = framebuffer;
        info.clearValueCount = static_cast<std::uint32_t>(clears.size());
        info.pClearValues = withClearArray ? clears.data() : nullptr;
        tracker.noteRenderPass(info);
    }
    // Builds a single barrier on the tracked image, with only the given aspects.
    void barrier(VkImageLayout from, VkImageLayout to,
                 VkImageAspectFlags aspects = VK_IMAGE_ASPECT_DEPTH_BIT) {
        VkImageMemoryBarrier b{};
        b.image = image;
        b.oldLayout = from;
        b.newLayout = to;
        b.subresourceRange.aspectMask = aspects;
        tracker.noteBarriers(std::span(&b, 1));
    }
    DepthImageInfo info() { return tracker.image(image).value(); }
};

// A clear below the middle votes 0 and a clear to 1.0 votes 1. A new vote replaces the old one
// rather than adding to it: for example, a vote of 1 becomes 0 after a clear to 0.499.
TEST_F(Tracker, RenderPassBeginsCountUsesAndClearsVote) {
    struct Case {
        const char* what;
        VkRenderPass pass;
        std::vector<float> clears;
        bool withClearArray;
        std::int32_t voteBefore;
        std::int32_t voteAfter;
    };
    const Case cases[] = {
        {"cleared to 0.0", clearing, {0.5f, 0.0f}, true, -1, 0},
        {"cleared to 1.0", clearing, {0.0f, 1.0f}, true, 0, 1},
        {"cleared just below the middle", clearing, {1.0f, 0.499f}, true, 1, 0},
        {"a load does not vote", loading, {0.0f, 0.0f}, true, 1, 1},
        {"no clear-value array: no vote", clearing, {0.0f, 0.0f}, false, 1, 1},
        {"too few clear values: 1.0", clearing, {0.0f}, true, 0, 1},
    };
    // SetUp is repeated for each case. When voteBefore is set, the first begin plants that vote,
    // and choose then zeroes the use count so this case's begin counts exactly 1.
    for (const Case& c : cases) {
        SetUp();
        if (c.voteBefore >= 0) begin(clearing, {0.0f, c.voteBefore == 0 ? 0.0f : 1.0f});
        tracker.choose(kExtent);
        begin(c.pass, c.clears, c.withClearArray);
        EXPECT_EQ(info().useCount, 1u) << c.what;
        EXPECT_EQ(info().layout, kAttachmentLayout) << c.what;
        EXPECT_EQ(info().clearVote, c.voteAfter) << c.what;
    }
}

// Uses that cannot be traced count nothing: an unknown framebuffer, an unknown pass, a pass
// without depth, an attachment index past the framebuffer's two views, or a removed view. A second
// addRenderPass on the same handle replaces the first.
TEST_F(Tracker, WhatAUseCannotBeTracedToCountsNothing) {
    const VkFramebuffer imageless = handle<VkFramebuffer>(0x401);  // never recorded
    VkRenderPassBeginInfo pass{};
    pass.renderPass = clearing;
    pass.framebuffer = imageless;
    tracker.noteRenderPass(pass);
    pass.framebuffer = framebuffer;
    pass.renderPass = handle<VkRenderPass>(0x399);  // unknown pass
    tracker.noteRenderPass(pass);
    tracker.addRenderPass(pass.renderPass, {});  // a pass without depth
    tracker.noteRenderPass(pass);
    tracker.addRenderPass(pass.renderPass, {5, kAttachmentLayout, true});  // past the views
    tracker.noteRenderPass(pass);
    tracker.removeView(view);
    begin(clearing, {0.0f, 0.0f});
    EXPECT_EQ(info().useCount, 0u);
    EXPECT_EQ(info().clearVote, -1);
    EXPECT_FALSE(tracker.choose(kExtent).found);

    // A view of an image the tracking does not follow is not recorded.
    tracker.addView(handle<VkImageView>(0x202), handle<VkImage>(0x999));
    tracker.addFramebuffer(framebuffer, {colourView, handle<VkImageView>(0x202)});
    begin(clearing, {0.0f, 0.0f});
    EXPECT_FALSE(tracker.choose(kExtent).found);
}

// Both renderings count as uses. The first clears to 0 and votes for reversed Z. The second loads,
// so its 1.0 clear value casts no vote.
TEST_F(Tracker, DynamicRenderingCountsAUseWithItsLayoutAndClear) {
    VkRenderingAttachmentInfo depth{};
    depth.imageView = view;
    depth.imageLayout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
    depth.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    depth.clearValue.depthStencil.depth = 0.0f;
    VkRenderingInfo rendering{};
    rendering.pDepthAttachment = &depth;
    tracker.noteRendering(rendering);
    depth.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    depth.clearValue.depthStencil.depth = 1.0f;
    tracker.noteRendering(rendering);
    EXPECT_EQ(info().useCount, 2u);
    const DepthImageChoice choice = tracker.choose(kExtent);
    ASSERT_TRUE(choice.found);
    EXPECT_EQ(choice.image, image);
    EXPECT_EQ(choice.layout, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL);
    EXPECT_TRUE(choice.reversedZ);

    // Neither a missing depth attachment nor a null view counts, and the earlier choose has
    // already zeroed the count, so nothing is found.
    rendering.pDepthAttachment = nullptr;
    tracker.noteRendering(rendering);
    depth.imageView = VK_NULL_HANDLE;
    rendering.pDepthAttachment = &depth;
    tracker.noteRendering(rendering);
    EXPECT_FALSE(tracker.choose(kExtent).found);
}

// The layout the layer's own barrier starts from must be the one the image
// is really in: barriers move it on only from the layout recorded.
TEST_F(Tracker, BarriersMoveOnlyAKnownLayout) {
    struct Case {
        const char* what;
        bool usedFirst;
        VkImageLayout from;
        VkImageLayout to;
        VkImageAspectFlags aspects;
        std::uint32_t layout;
    };
    const Case cases[] = {
        {"from the recorded layout", true, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
         VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT,
         VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
        {"discarding the contents", true, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL,
         VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_GENERAL},
        {"from another layout: unknown", true, VK_IMAGE_LAYOUT_GENERAL,
         VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT, 0},
        {"to UNDEFINED: ignored", true, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
         VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_ASPECT_DEPTH_BIT, kAttachmentLayout},
        {"stencil only: ignored", true, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL,
         VK_IMAGE_ASPECT_STENCIL_BIT, kAttachmentLayout},
        {"before any use: still unknown", false, VK_IMAGE_LAYOUT_UNDEFINED,
         VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_DEPTH_BIT, 0},
    };
    // SetUp is repeated for each case, and the choose at the end zeroes the use count before the
    // next case begins.
    for (const Case& c : cases) {
        SetUp();
        if (c.usedFirst) begin(loading, {});
        barrier(c.from, c.to, c.aspects);
        EXPECT_EQ(info().layout, c.layout) << c.what;
        tracker.choose(kExtent);
    }
    // An unknown layout comes back with the next render pass.
    begin(loading, {});
    // GENERAL is not the recorded layout, so the image becomes unknown and cannot be chosen until
    // the next begin records its layout again.
    barrier(VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL);
    EXPECT_FALSE(tracker.choose(kExtent).found);
    begin(loading, {});
    EXPECT_TRUE(tracker.choose(kExtent).found);
}

// After removeImage, the image is gone from the tracker. A removed framebuffer or render pass
// makes later begins count nothing, even once the framebuffer is added back.
TEST_F(Tracker, DestroyedObjectsAreForgotten) {
    begin(clearing, {0.0f, 0.0f});
    tracker.removeImage(image);
    EXPECT_FALSE(tracker.image(image));
    EXPECT_FALSE(tracker.choose(kExtent).found);
    SetUp();
    tracker.removeFramebuffer(framebuffer);
    begin(clearing, {0.0f, 0.0f});
    tracker.addFramebuffer(framebuffer, {colourView, view});
    tracker.removeRenderPass(clearing);
    begin(clearing, {0.0f, 0.0f});
    EXPECT_EQ(info().useCount, 0u);
}

}  // namespace
}  // namespace kestrelune::layer
