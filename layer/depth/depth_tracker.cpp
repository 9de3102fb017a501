/*
 * Keeps, under one mutex, maps from the game's images, views, render passes and framebuffers to
 * what depth tracking needs, filled by the add and remove calls. Recorded passes resolve their
 * depth attachment through framebuffer, view and image to one DepthImageInfo and update its
 * layout, use count and clear vote, and barriers move the layout on. choose hands the image map to
 * chooseDepthImage. Views are kept only for images already added, so an image must be added before
 * its views.
 */
#include "layer/depth/depth_tracker.h"

#include <utility>

#include "layer/records.h"

namespace kestrelune::layer {

void DepthTracker::addImage(VkImage image, const DepthImageInfo& info) {
    std::lock_guard lock(mutex);
    images[image] = info;
}

// Views of the removed image stay in `views`; imageOfView finds no image for them and yields null.
void DepthTracker::removeImage(VkImage image) {
    std::lock_guard lock(mutex);
    images.erase(image);
}

void DepthTracker::addView(VkImageView view, VkImage image) {
    std::lock_guard lock(mutex);
    if (images.count(image)) views[view] = image;
}

void DepthTracker::removeView(VkImageView view) {
    std::lock_guard lock(mutex);
    views.erase(view);
}

void DepthTracker::addRenderPass(VkRenderPass renderPass, const DepthAttachmentInfo& depth) {
    std::lock_guard lock(mutex);
    renderPasses[renderPass] = depth;
}

void DepthTracker::removeRenderPass(VkRenderPass renderPass) {
    std::lock_guard lock(mutex);
    renderPasses.erase(renderPass);
}

void DepthTracker::addFramebuffer(VkFramebuffer framebuffer, std::vector<VkImageView> attachments) {
    std::lock_guard lock(mutex);
    framebuffers[framebuffer] = std::move(attachments);
}

void DepthTracker::removeFramebuffer(VkFramebuffer framebuffer) {
    std::lock_guard lock(mutex);
    framebuffers.erase(framebuffer);
}

// Resolves in two steps, view to image and then image to info, and either miss gives null, so
// every caller ignores views of untracked or removed images.
DepthImageInfo* DepthTracker::imageOfView(VkImageView view) {
    auto v = views.find(view);
    if (v == views.end()) return nullptr;
    auto i = images.find(v->second);
    return i == images.end() ? nullptr : &i->second;
}

void DepthTracker::noteRenderPass(const VkRenderPassBeginInfo& begin) {
    std::lock_guard lock(mutex);
    auto pass = renderPasses.find(begin.renderPass);
    auto framebuffer = framebuffers.find(begin.framebuffer);
    if (pass == renderPasses.end() || framebuffer == framebuffers.end()) return;
    const DepthAttachmentInfo& depth = pass->second;
    const std::vector<VkImageView>& attachments = framebuffer->second;
    // An index of -1 (no depth attachment) or one past the framebuffer's view count is ignored
    // rather than read.
    if (depth.attachment < 0 || static_cast<std::size_t>(depth.attachment) >= attachments.size())
        return;
    DepthImageInfo* info = imageOfView(attachments[static_cast<std::size_t>(depth.attachment)]);
    if (!info) return;
    info->layout = depth.finalLayout;
    ++info->useCount;
    if (begin.pClearValues && depth.clears) {
        const auto index = static_cast<std::uint32_t>(depth.attachment);
        // A clear value missing for the depth attachment counts as 1.0 and votes 1; a clear to 0.0
        // votes 0.
        const float clear =
            index < begin.clearValueCount ? begin.pClearValues[index].depthStencil.depth : 1.0f;
        info->clearVote = clearVoteFor(clear);
    }
}

void DepthTracker::noteRendering(const VkRenderingInfo& rendering) {
    const VkRenderingAttachmentInfo* attachment = rendering.pDepthAttachment;
    if (!attachment || attachment->imageView == VK_NULL_HANDLE) return;
    std::lock_guard lock(mutex);
    DepthImageInfo* info = imageOfView(attachment->imageView);
    if (!info) return;
    info->layout = attachment->imageLayout;
    ++info->useCount;
    if (attachment->loadOp == VK_ATTACHMENT_LOAD_OP_CLEAR)
        info->clearVote = clearVoteFor(attachment->clearValue.depthStencil.depth);
}

// A barrier moves a known layout on only from the layout the layer recorded
// (or from UNDEFINED, which discards the contents). From any other layout the
// record was wrong, and the layer's own barrier from it would be invalid: the
// layout is unknown again until the next render pass uses the image.
void DepthTracker::noteBarrier(VkImage image, VkImageLayout oldLayout, VkImageLayout newLayout,
                               VkImageAspectFlags aspects) {
    // Layout 0 means unknown, and only a later render pass sets it again. For example, with
    // DEPTH_STENCIL_ATTACHMENT_OPTIMAL recorded, a barrier from it to SHADER_READ_ONLY_OPTIMAL
    // records SHADER_READ_ONLY_OPTIMAL, while a barrier from GENERAL records 0.
    if (newLayout == VK_IMAGE_LAYOUT_UNDEFINED || !(aspects & VK_IMAGE_ASPECT_DEPTH_BIT)) return;
    auto it = images.find(image);
    if (it == images.end()) return;
    DepthImageInfo& info = it->second;
    if (info.layout == 0) return;
    const bool follows = oldLayout == VK_IMAGE_LAYOUT_UNDEFINED ||
                         static_cast<std::uint32_t>(oldLayout) == info.layout;
    info.layout = follows ? static_cast<std::uint32_t>(newLayout) : 0;
}

void DepthTracker::noteBarriers(std::span<const VkImageMemoryBarrier> barriers) {
    // An empty span takes no lock. Otherwise one lock covers the whole span, as noteBarrier
    // requires.
    if (barriers.empty()) return;
    std::lock_guard lock(mutex);
    for (const VkImageMemoryBarrier& b : barriers)
        noteBarrier(b.image, b.oldLayout, b.newLayout, b.subresourceRange.aspectMask);
}

void DepthTracker::noteBarriers(std::span<const VkImageMemoryBarrier2> barriers) {
    if (barriers.empty()) return;
    std::lock_guard lock(mutex);
    for (const VkImageMemoryBarrier2& b : barriers)
        noteBarrier(b.image, b.oldLayout, b.newLayout, b.subresourceRange.aspectMask);
}

DepthImageChoice DepthTracker::choose(VkExtent2D extent) {
    std::lock_guard lock(mutex);
    return chooseDepthImage(images, extent);
}

// The info is returned by value, so the caller reads it after the lock is released.
std::optional<DepthImageInfo> DepthTracker::image(VkImage image) const {
    std::lock_guard lock(mutex);
    auto it = images.find(image);
    if (it == images.end()) return std::nullopt;
    return it->second;
}

Owned<DepthTracker> makeDepthTracker() {
    return makeOwned<DepthTracker>();
}

}  // namespace kestrelune::layer
