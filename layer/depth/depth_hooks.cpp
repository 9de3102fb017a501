/*
 * Wraps the game's image, view, render pass, framebuffer, render-begin and barrier commands so a
 * device's DepthTracker can follow depth images through them. Each hook finds the DeviceRecord for
 * its handle, picks the next layer's function from it, and calls that function. It feeds the
 * tracker only when the device has one and the game's info is not null. Creating commands tell the
 * tracker after the call succeeds, destroying commands before the object is freed, and recording
 * commands before the command is passed on. Every tracker call runs in its own guard, so the
 * game's command is issued whether or not the bookkeeping fails.
 */
#include "layer/depth/depth_hooks.h"

#include <span>
#include <vector>

#include "layer/depth/depth_tracker.h"
#include "layer/guard.h"
#include "layer/registries.h"

namespace kestrelune::layer {

namespace {

// The game's command always reaches the next layer: a failure of the
// bookkeeping is reported and costs only the tracking of this one object.
template <class Body>
void track(const char* entry, Body&& body) noexcept {
    // noexcept holds only because guardedVoid is expected to catch what body throws.
    guardedVoid(entry, body);
}

// A null array becomes an empty span whatever the count, so the tracker never walks a null pointer
// with a nonzero count.
template <class T>
std::span<const T> listOf(const T* items, std::uint32_t count) {
    return items ? std::span<const T>(items, count) : std::span<const T>();
}

// Runs a creating command: `next` is the next layer's function picked from
// the record, `create` calls it and tracks what it made. An unknown device
// gets VK_ERROR_INITIALIZATION_FAILED, a next layer without the command
// VK_ERROR_EXTENSION_NOT_PRESENT.
template <class Handle, class Pick, class Create>
VkResult creating(const char* entry, Handle handle, Pick pick, Create create) {
    return guardedResult(entry, VK_ERROR_INITIALIZATION_FAILED, [&] {
        DeviceRecord* record = findDevice(handle);
        if (!record) return VK_ERROR_INITIALIZATION_FAILED;
        auto next = pick(*record);
        if (!next) return VK_ERROR_EXTENSION_NOT_PRESENT;
        return create(next, record->depthTracker.get());
    });
}

// Runs a command without a result: `body` gets the next layer's function
// (never null) and the tracker (null without tracking).
template <class Handle, class Pick, class Body>
void passing(const char* entry, Handle handle, Pick pick, Body body) {
    guardedVoid(entry, [&] {
        DeviceRecord* record = findDevice(handle);
        if (!record) return;
        if (auto next = pick(*record)) body(next, record->depthTracker.get());
    });
}

}  // namespace

VkResult VKAPI_CALL vkCreateImage(VkDevice device, const VkImageCreateInfo* createInfo,
                                  const VkAllocationCallbacks* allocator, VkImage* image) {
    return creating(
        "vkCreateImage", device, [](const DeviceRecord& r) { return r.vkCreateImage; },
        [&](PFN_vkCreateImage next, DepthTracker* tracker) {
            if (!tracker || !createInfo) return next(device, createInfo, allocator, image);
            // planDepthImage decides whether the image is a depth candidate and what usage to ask
            // for; non-candidates are created exactly as requested.
            const DepthImagePlan plan = planDepthImage(*createInfo);
            if (!plan.candidate) return next(device, createInfo, allocator, image);
            VkImageCreateInfo copy = *createInfo;
            copy.usage = plan.usage;
            VkResult result = next(device, &copy, allocator, image);
            // A driver that refuses the copy usage gets the game's request.
            if (result != VK_SUCCESS && copy.usage != createInfo->usage)
                return next(device, createInfo, allocator, image);
            // Only the plan's first attempt reaches this point: a retry with the game's info has
            // already returned above, untracked. A new image starts with layout 0, so
            // chooseDepthImage skips it until a recorded use sets its layout.
            if (result == VK_SUCCESS && plan.tracked()) {
                track("vkCreateImage", [&] {
                    DepthImageInfo info;
                    info.format = static_cast<std::uint32_t>(createInfo->format);
                    info.width = createInfo->extent.width;
                    info.height = createInfo->extent.height;
                    tracker->addImage(*image, info);
                });
            }
            return result;
        });
}

void VKAPI_CALL vkDestroyImage(VkDevice device, VkImage image,
                               const VkAllocationCallbacks* allocator) {
    passing(
        "vkDestroyImage", device, [](const DeviceRecord& r) { return r.vkDestroyImage; },
        [&](PFN_vkDestroyImage next, DepthTracker* tracker) {
            // Removed before the next layer frees the handle, so the tracker never holds a freed
            // image whose handle value a later creation could reuse.
            if (tracker) tracker->removeImage(image);
            next(device, image, allocator);
        });
}

VkResult VKAPI_CALL vkCreateImageView(VkDevice device, const VkImageViewCreateInfo* createInfo,
                                      const VkAllocationCallbacks* allocator, VkImageView* view) {
    return creating(
        "vkCreateImageView", device, [](const DeviceRecord& r) { return r.vkCreateImageView; },
        [&](PFN_vkCreateImageView next, DepthTracker* tracker) {
            // The view-to-image link lets the framebuffer and dynamic-rendering hooks resolve
            // views to the images they show.
            const VkResult result = next(device, createInfo, allocator, view);
            if (result == VK_SUCCESS && tracker && createInfo)
                track("vkCreateImageView", [&] { tracker->addView(*view, createInfo->image); });
            return result;
        });
}

void VKAPI_CALL vkDestroyImageView(VkDevice device, VkImageView view,
                                   const VkAllocationCallbacks* allocator) {
    passing(
        "vkDestroyImageView", device, [](const DeviceRecord& r) { return r.vkDestroyImageView; },
        [&](PFN_vkDestroyImageView next, DepthTracker* tracker) {
            if (tracker) tracker->removeView(view);
            next(device, view, allocator);
        });
}

VkResult VKAPI_CALL vkCreateRenderPass(VkDevice device, const VkRenderPassCreateInfo* createInfo,
                                       const VkAllocationCallbacks* allocator,
                                       VkRenderPass* renderPass) {
    return creating(
        "vkCreateRenderPass", device, [](const DeviceRecord& r) { return r.vkCreateRenderPass; },
        [&](PFN_vkCreateRenderPass next, DepthTracker* tracker) {
            const VkResult result = next(device, createInfo, allocator, renderPass);
            // depthAttachmentOf scans the attachment descriptions; a null list gives it an empty
            // span.
            if (result == VK_SUCCESS && tracker && createInfo) {
                track("vkCreateRenderPass", [&] {
                    tracker->addRenderPass(*renderPass,
                                           depthAttachmentOf(listOf(createInfo->pAttachments,
                                                                    createInfo->attachmentCount)));
                });
            }
            return result;
        });
}

VkResult VKAPI_CALL vkCreateRenderPass2(VkDevice device, const VkRenderPassCreateInfo2* createInfo,
                                        const VkAllocationCallbacks* allocator,
                                        VkRenderPass* renderPass) {
    return creating(
        "vkCreateRenderPass2", device, [](const DeviceRecord& r) { return r.vkCreateRenderPass2; },
        [&](PFN_vkCreateRenderPass2 next, DepthTracker* tracker) {
            // Same as vkCreateRenderPass, but over the VkAttachmentDescription2 list of the second
            // create info.
            const VkResult result = next(device, createInfo, allocator, renderPass);
            if (result == VK_SUCCESS && tracker && createInfo) {
                track("vkCreateRenderPass2", [&] {
                    tracker->addRenderPass(*renderPass,
                                           depthAttachmentOf(listOf(createInfo->pAttachments,
                                                                    createInfo->attachmentCount)));
                });
            }
            return result;
        });
}

void VKAPI_CALL vkDestroyRenderPass(VkDevice device, VkRenderPass renderPass,
                                    const VkAllocationCallbacks* allocator) {
    passing(
        "vkDestroyRenderPass", device, [](const DeviceRecord& r) { return r.vkDestroyRenderPass; },
        [&](PFN_vkDestroyRenderPass next, DepthTracker* tracker) {
            // Dropped from the tracker before the next layer destroys it, as with images.
            if (tracker) tracker->removeRenderPass(renderPass);
            next(device, renderPass, allocator);
        });
}

VkResult VKAPI_CALL vkCreateFramebuffer(VkDevice device, const VkFramebufferCreateInfo* createInfo,
                                        const VkAllocationCallbacks* allocator,
                                        VkFramebuffer* framebuffer) {
    return creating(
        "vkCreateFramebuffer", device, [](const DeviceRecord& r) { return r.vkCreateFramebuffer; },
        [&](PFN_vkCreateFramebuffer next, DepthTracker* tracker) {
            const VkResult result = next(device, createInfo, allocator, framebuffer);
            // An imageless framebuffer names its views only at render pass
            // begin; those uses are not counted.
            if (result == VK_SUCCESS && tracker && createInfo &&
                !(createInfo->flags & VK_FRAMEBUFFER_CREATE_IMAGELESS_BIT) &&
                createInfo->pAttachments) {
                track("vkCreateFramebuffer", [&] {
                    const auto views =
                        listOf(createInfo->pAttachments, createInfo->attachmentCount);
                    // The views are copied out of the game's array, which need not outlive this
                    // call.
                    tracker->addFramebuffer(*framebuffer, {views.begin(), views.end()});
                });
            }
            return result;
        });
}

void VKAPI_CALL vkDestroyFramebuffer(VkDevice device, VkFramebuffer framebuffer,
                                     const VkAllocationCallbacks* allocator) {
    passing(
        "vkDestroyFramebuffer", device,
        [](const DeviceRecord& r) { return r.vkDestroyFramebuffer; },
        [&](PFN_vkDestroyFramebuffer next, DepthTracker* tracker) {
            // Forgotten before the next layer destroys it, like the other tracked objects.
            if (tracker) tracker->removeFramebuffer(framebuffer);
            next(device, framebuffer, allocator);
        });
}

void VKAPI_CALL vkCmdBeginRenderPass(VkCommandBuffer commandBuffer,
                                     const VkRenderPassBeginInfo* beginInfo,
                                     VkSubpassContents contents) {
    passing(
        "vkCmdBeginRenderPass", commandBuffer,
        [](const DeviceRecord& r) { return r.vkCmdBeginRenderPass; },
        [&](PFN_vkCmdBeginRenderPass next, DepthTracker* tracker) {
            // The tracker sees the begin before the next layer records it; a null begin info
            // passes through untracked.
            if (tracker && beginInfo)
                track("vkCmdBeginRenderPass", [&] { tracker->noteRenderPass(*beginInfo); });
            next(commandBuffer, beginInfo, contents);
        });
}

void VKAPI_CALL vkCmdBeginRenderPass2(VkCommandBuffer commandBuffer,
                                      const VkRenderPassBeginInfo* beginInfo,
                                      const VkSubpassBeginInfo* subpassBeginInfo) {
    passing(
        "vkCmdBeginRenderPass2", commandBuffer,
        [](const DeviceRecord& r) { return r.vkCmdBeginRenderPass2; },
        [&](PFN_vkCmdBeginRenderPass2 next, DepthTracker* tracker) {
            // Same tracking as vkCmdBeginRenderPass; the subpass info plays no part in it.
            if (tracker && beginInfo)
                track("vkCmdBeginRenderPass2", [&] { tracker->noteRenderPass(*beginInfo); });
            next(commandBuffer, beginInfo, subpassBeginInfo);
        });
}

void VKAPI_CALL vkCmdBeginRendering(VkCommandBuffer commandBuffer,
                                    const VkRenderingInfo* renderingInfo) {
    passing(
        "vkCmdBeginRendering", commandBuffer,
        [](const DeviceRecord& r) { return r.vkCmdBeginRendering; },
        [&](PFN_vkCmdBeginRendering next, DepthTracker* tracker) {
            // Dynamic rendering names its depth view directly in the rendering info.
            if (tracker && renderingInfo)
                track("vkCmdBeginRendering", [&] { tracker->noteRendering(*renderingInfo); });
            next(commandBuffer, renderingInfo);
        });
}

void VKAPI_CALL vkCmdPipelineBarrier(
    VkCommandBuffer commandBuffer, VkPipelineStageFlags srcStageMask,
    VkPipelineStageFlags dstStageMask, VkDependencyFlags dependencyFlags,
    uint32_t memoryBarrierCount, const VkMemoryBarrier* memoryBarriers,
    uint32_t bufferMemoryBarrierCount, const VkBufferMemoryBarrier* bufferMemoryBarriers,
    uint32_t imageMemoryBarrierCount, const VkImageMemoryBarrier* imageMemoryBarriers) {
    passing(
        "vkCmdPipelineBarrier", commandBuffer,
        [](const DeviceRecord& r) { return r.vkCmdPipelineBarrier; },
        [&](PFN_vkCmdPipelineBarrier next, DepthTracker* tracker) {
            // Only the image barriers reach the tracker; memory and buffer barriers pass straight
            // through.
            if (tracker) {
                track("vkCmdPipelineBarrier", [&] {
                    tracker->noteBarriers(listOf(imageMemoryBarriers, imageMemoryBarrierCount));
                });
            }
            next(commandBuffer, srcStageMask, dstStageMask, dependencyFlags, memoryBarrierCount,
                 memoryBarriers, bufferMemoryBarrierCount, bufferMemoryBarriers,
                 imageMemoryBarrierCount, imageMemoryBarriers);
        });
}

void VKAPI_CALL vkCmdPipelineBarrier2(VkCommandBuffer commandBuffer,
                                      const VkDependencyInfo* dependencyInfo) {
    passing(
        "vkCmdPipelineBarrier2", commandBuffer,
        [](const DeviceRecord& r) { return r.vkCmdPipelineBarrier2; },
        [&](PFN_vkCmdPipelineBarrier2 next, DepthTracker* tracker) {
            // Reads the image barriers out of the dependency info; a null dependency info is
            // passed on untracked.
            if (tracker && dependencyInfo) {
                track("vkCmdPipelineBarrier2", [&] {
                    tracker->noteBarriers(listOf(dependencyInfo->pImageMemoryBarriers,
                                                 dependencyInfo->imageMemoryBarrierCount));
                });
            }
            next(commandBuffer, dependencyInfo);
        });
}

}  // namespace kestrelune::layer
