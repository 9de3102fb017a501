// What the layer learns of one game device's depth images from the commands
// the game records: which images are depth buffers, through which views and
// framebuffers render passes reach them, how often each is used, in which
// layout it is left and what it is cleared to. Hooks on any game thread feed
// it; a present asks it for the frame's depth image.
#pragma once

#include <vulkan/vulkan_core.h>

#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "layer/depth/depth_choice.h"
#include "layer/depth/depth_rules.h"

namespace kestrelune::layer {

class DepthTracker {
public:
    // Objects the game created or destroyed. A view or framebuffer entry
    // replaces an earlier one of the same handle.
    void addImage(VkImage image, const DepthImageInfo& info);
    void removeImage(VkImage image);
    void addView(VkImageView view, VkImage image);  // ignored unless the image is tracked
    void removeView(VkImageView view);
    void addRenderPass(VkRenderPass renderPass, const DepthAttachmentInfo& depth);
    void removeRenderPass(VkRenderPass renderPass);
    void addFramebuffer(VkFramebuffer framebuffer, std::vector<VkImageView> attachments);
    void removeFramebuffer(VkFramebuffer framebuffer);

    // Uses recorded into command buffers, in recording order.
    void noteRenderPass(const VkRenderPassBeginInfo& begin);
    void noteRendering(const VkRenderingInfo& rendering);
    void noteBarriers(std::span<const VkImageMemoryBarrier> barriers);
    void noteBarriers(std::span<const VkImageMemoryBarrier2> barriers);

    // The depth image of a swapchain of `extent` for this frame; resets
    // every use count.
    DepthImageChoice choose(VkExtent2D extent);

    std::optional<DepthImageInfo> image(VkImage image) const;

private:
    // mutex held.
    DepthImageInfo* imageOfView(VkImageView view);
    void noteBarrier(VkImage image, VkImageLayout oldLayout, VkImageLayout newLayout,
                     VkImageAspectFlags aspects);

    mutable std::mutex mutex;
    std::unordered_map<VkImage, DepthImageInfo> images;
    std::unordered_map<VkImageView, VkImage> views;
    std::unordered_map<VkRenderPass, DepthAttachmentInfo> renderPasses;
    std::unordered_map<VkFramebuffer, std::vector<VkImageView>> framebuffers;
};

}  // namespace kestrelune::layer
