/*
 * Classifies the game's image create infos and render pass attachments from their fields alone,
 * without calling Vulkan. planDepthImage decides which depth buffers are followed and which get
 * copy-out usage added. depthAttachmentOf finds the attachment a pass renders depth into.
 * clearVoteFor turns a clear depth into a vote.
 */
#include "layer/depth/depth_rules.h"

namespace kestrelune::layer {

bool isDepthFormat(std::uint32_t format) {
    switch (format) {
        case VK_FORMAT_D16_UNORM:
        case VK_FORMAT_X8_D24_UNORM_PACK32:
        case VK_FORMAT_D32_SFLOAT:
        case VK_FORMAT_D16_UNORM_S8_UINT:
        case VK_FORMAT_D24_UNORM_S8_UINT:
        case VK_FORMAT_D32_SFLOAT_S8_UINT:
            return true;
        default:
            return false;
    }
}

bool isCopyableDepthFormat(std::uint32_t format) {
    return format == VK_FORMAT_D16_UNORM || format == VK_FORMAT_D32_SFLOAT ||
           format == VK_FORMAT_D32_SFLOAT_S8_UINT;
}

// A candidate in a copyable format gets TRANSFER_SRC added. A candidate in X8_D24 or D24_S8 keeps
// the game's usage, so tracked() is true for it only when the game already asked for TRANSFER_SRC.
// For example, D24_UNORM_S8_UINT with only DEPTH_STENCIL_ATTACHMENT usage is a candidate but is
// not tracked.
DepthImagePlan planDepthImage(const VkImageCreateInfo& info) {
    DepthImagePlan plan;
    plan.usage = info.usage;
    plan.candidate = info.imageType == VK_IMAGE_TYPE_2D && info.samples == VK_SAMPLE_COUNT_1_BIT &&
                     isDepthFormat(info.format) &&
                     (info.usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0 &&
                     info.arrayLayers == 1;
    if (plan.candidate && isCopyableDepthFormat(info.format))
        plan.usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    return plan;
}

namespace {

template <class Description>
DepthAttachmentInfo firstDepthAttachment(std::span<const Description> attachments) {
    for (std::size_t i = 0; i < attachments.size(); ++i) {
        const Description& a = attachments[i];
        // Stencil-only formats are passed over; with no depth format at all, the default with
        // attachment -1 is returned.
        if (!isDepthFormat(a.format)) continue;
        return {static_cast<std::int32_t>(i), static_cast<std::uint32_t>(a.finalLayout),
                a.loadOp == VK_ATTACHMENT_LOAD_OP_CLEAR};
    }
    return {};
}

}  // namespace

DepthAttachmentInfo depthAttachmentOf(std::span<const VkAttachmentDescription> attachments) {
    return firstDepthAttachment(attachments);
}

DepthAttachmentInfo depthAttachmentOf(std::span<const VkAttachmentDescription2> attachments) {
    return firstDepthAttachment(attachments);
}

std::int32_t clearVoteFor(float depth) {
    return depth < 0.5f ? 0 : 1;
}

}  // namespace kestrelune::layer
