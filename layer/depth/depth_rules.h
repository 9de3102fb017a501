// Which of the game's images and render passes the depth tracking follows,
// decided from their create infos alone.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <span>

namespace kestrelune::layer {

// What the tracking remembers of one render pass: its first attachment with
// a depth format.
struct DepthAttachmentInfo {
    std::int32_t attachment = -1;  // -1: the pass has no depth attachment
    std::uint32_t finalLayout = 0;
    bool clears = false;  // its load operation is CLEAR
};

// The six formats with a depth aspect.
bool isDepthFormat(std::uint32_t format);

// The depth formats whose values the layer can copy out and read as they are
// (D16_UNORM, D32_SFLOAT, D32_SFLOAT_S8_UINT); packed 24-bit depth is not one.
bool isCopyableDepthFormat(std::uint32_t format);

// How an image creation is handled: whether it is a depth buffer worth
// following and the usage the layer creates it with.
struct DepthImagePlan {
    bool candidate = false;       // a single-sample, single-layer 2D depth attachment
    VkImageUsageFlags usage = 0;  // the usage to create it with (the game's, or with TRANSFER_SRC)
    // Followed once created: only an image the layer can copy from.
    bool tracked() const { return candidate && (usage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) != 0; }
};
DepthImagePlan planDepthImage(const VkImageCreateInfo& info);

// The first depth attachment of a render pass, in attachment order.
DepthAttachmentInfo depthAttachmentOf(std::span<const VkAttachmentDescription> attachments);
DepthAttachmentInfo depthAttachmentOf(std::span<const VkAttachmentDescription2> attachments);

// The vote a depth clear casts: 0 (reversed Z) below 0.5, else 1.
std::int32_t clearVoteFor(float depth);

}  // namespace kestrelune::layer
