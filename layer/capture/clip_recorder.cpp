#include "layer/capture/clip_recorder.h"
#include "layer/image_barrier.h"

#include <unistd.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "common/clip_file.h"
#include "common/vk_check.h"
#include "layer/capture/clip_writer.h"
#include "layer/capture/pixel_convert.h"
#include "layer/capture/readback_memory.h"
#include "layer/game_device.h"

namespace kestrelune::layer {

namespace {

constexpr std::uint64_t kFenceWaitNs = 1'000'000'000;

template <class Fn>
Fn need(Fn function, const char* name) {
    if (!function) throw std::runtime_error(std::string(name) + " is missing");
    return function;
}
#define KESTRELUNE_NEED(device, name) need((device).name, #name)

VkBufferMemoryBarrier hostReadBarrier(VkBuffer buffer) {
    VkBufferMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
    b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.buffer = buffer;
    b.size = VK_WHOLE_SIZE;
    return b;
}

VkBufferImageCopy wholeImage(VkImageAspectFlags aspect, std::uint32_t width, std::uint32_t height) {
    VkBufferImageCopy copy{};
    copy.imageSubresource = {aspect, 0, 0, 1};
    copy.imageExtent = {width, height, 1};
    return copy;
}

}  // namespace

ClipRecorder::ClipRecorder(GameDevice& device, VkSwapchainKHR swapchain, std::uint32_t format,
                           std::uint32_t width, std::uint32_t height, bool captureDepth)
    : device_(device),
      width_(width),
      height_(height),
      format_(format),
      frameBytes_(std::uint64_t{width} * height * 4),
      captureDepth_(captureDepth) {
    try {
        auto getImages = KESTRELUNE_NEED(device_, vkGetSwapchainImagesKHR);
        std::uint32_t count = 0;
        vkCheck(getImages(device_.device, swapchain, &count, nullptr), "vkGetSwapchainImagesKHR");
        images_.resize(count);
        vkCheck(getImages(device_.device, swapchain, &count, images_.data()),
                "vkGetSwapchainImagesKHR");
        images_.resize(count);
        std::uint32_t memoryType = UINT32_MAX;
        for (CaptureSlot& slot : slots_)
            makeSlot(slot, memoryType);
    } catch (...) {
        release();
        throw;
    }
}

ClipRecorder::~ClipRecorder() {
    release();
}

void ClipRecorder::makeSlot(CaptureSlot& slot, std::uint32_t& memoryType) {
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = frameBytes_;
    info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    const VkDevice d = device_.device;

    const auto makeBuffer = [&](VkBuffer& buffer, VkDeviceMemory& memory, void*& mapped,
                                const char* createStep, const char* allocateStep,
                                const char* bindStep, const char* mapStep) {
        vkCheck(KESTRELUNE_NEED(device_, vkCreateBuffer)(d, &info, nullptr, &buffer), createStep);
        VkMemoryRequirements requirements{};
        KESTRELUNE_NEED(device_, vkGetBufferMemoryRequirements)(d, buffer, &requirements);
        // The depth buffer takes the type chosen for the first pixel buffer.
        if (memoryType == UINT32_MAX) {
            VkPhysicalDeviceMemoryProperties properties{};
            KESTRELUNE_NEED(device_, vkGetPhysicalDeviceMemoryProperties)
            (device_.physicalDevice, &properties);
            const auto type = readbackMemoryType(properties, requirements.memoryTypeBits);
            if (!type) throw std::runtime_error("no host-visible memory for recording");
            memoryType = *type;
        }
        VkMemoryAllocateInfo allocate{};
        allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        allocate.allocationSize = requirements.size;
        allocate.memoryTypeIndex = memoryType;
        vkCheck(KESTRELUNE_NEED(device_, vkAllocateMemory)(d, &allocate, nullptr, &memory),
                allocateStep);
        vkCheck(KESTRELUNE_NEED(device_, vkBindBufferMemory)(d, buffer, memory, 0), bindStep);
        vkCheck(KESTRELUNE_NEED(device_, vkMapMemory)(d, memory, 0, VK_WHOLE_SIZE, 0, &mapped),
                mapStep);
    };
    makeBuffer(slot.buffer, slot.memory, slot.mapped, "create recording buffer",
               "allocate recording memory", "bind recording memory", "map recording memory");
    if (captureDepth_)
        makeBuffer(slot.depthBuffer, slot.depthMemory, slot.depthMapped,
                   "create depth recording buffer", "allocate depth recording memory",
                   "bind depth recording memory", "map depth recording memory");

    VkFenceCreateInfo fence{};
    fence.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    vkCheck(KESTRELUNE_NEED(device_, vkCreateFence)(d, &fence, nullptr, &slot.fence),
            "create fence");
    VkSemaphoreCreateInfo semaphore{};
    semaphore.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    vkCheck(KESTRELUNE_NEED(device_, vkCreateSemaphore)(d, &semaphore, nullptr, &slot.semaphore),
            "create semaphore");
}

void ClipRecorder::release() noexcept {
    const VkDevice d = device_.device;
    for (CaptureSlot& slot : slots_) {
        if (slot.pending && device_.vkWaitForFences)
            device_.vkWaitForFences(d, 1, &slot.fence, VK_TRUE, kFenceWaitNs);
        slot.pending = false;
        if (device_.vkUnmapMemory) {
            if (slot.mapped) device_.vkUnmapMemory(d, slot.memory);
            if (slot.depthMapped) device_.vkUnmapMemory(d, slot.depthMemory);
        }
        slot.mapped = slot.depthMapped = nullptr;
        if (slot.depthBuffer && device_.vkDestroyBuffer)
            device_.vkDestroyBuffer(d, slot.depthBuffer, nullptr);
        if (slot.depthMemory && device_.vkFreeMemory)
            device_.vkFreeMemory(d, slot.depthMemory, nullptr);
        if (slot.buffer && device_.vkDestroyBuffer)
            device_.vkDestroyBuffer(d, slot.buffer, nullptr);
        if (slot.memory && device_.vkFreeMemory) device_.vkFreeMemory(d, slot.memory, nullptr);
        if (slot.fence && device_.vkDestroyFence) device_.vkDestroyFence(d, slot.fence, nullptr);
        if (slot.semaphore && device_.vkDestroySemaphore)
            device_.vkDestroySemaphore(d, slot.semaphore, nullptr);
        slot = CaptureSlot{};
    }
    if (commandPool_ && device_.vkDestroyCommandPool)
        device_.vkDestroyCommandPool(d, commandPool_, nullptr);
    commandPool_ = VK_NULL_HANDLE;
    dropClip();
}

void ClipRecorder::configure(std::filesystem::path directory, std::string programName,
                             const RecordingSettings& settings, std::int64_t now) {
    directory_ = std::move(directory);
    programName_ = std::move(programName);
    settings_ = settings;
    nextClipStart_ = now + recordDelayNs(settings.delaySeconds);
}

void ClipRecorder::dropClip() noexcept {
    if (recording_) releaseClip();
    recording_ = false;
    framesCaptured_ = 0;
    pixels_ = {};
    depth_ = {};
    timestamps_ = {};
    // Recording ends for good: no clip starts after a failure.
    clipsDone_ = settings_.clipCount;
}

VkSemaphore ClipRecorder::capture(VkQueue queue, std::uint32_t queueFamily,
                                  std::uint32_t imageIndex, const VkSemaphore* waits,
                                  std::uint32_t waitCount, const DepthImageChoice& depthImage,
                                  std::int64_t now) {
    if (clipsDone_ >= settings_.clipCount || imageIndex >= images_.size()) return VK_NULL_HANDLE;
    if (!recording_) {
        // Another swapchain's clip may still be in memory or on its way to
        // disk; this one waits its turn.
        if (now < nextClipStart_ || !claimClip()) return VK_NULL_HANDLE;
        recording_ = true;
        pixels_.reserve(settings_.framesPerClip * frameBytes_);
        if (captureDepth_) depth_.reserve(settings_.framesPerClip * frameBytes_ / 4);
        timestamps_.reserve(settings_.framesPerClip);
        recordingLine("recording clip %u...\n", nextClipNumber());
    }
    if (framesCaptured_ >= settings_.framesPerClip) {
        collectPending(now);
        return VK_NULL_HANDLE;
    }
    ensureCommandPool(queueFamily, now);

    CaptureSlot& slot = slots_[cursor_ % slots_.size()];
    ++cursor_;
    if (slot.pending) collectFrame(slot, now);
    record(slot, images_[imageIndex], depthImage);

    std::vector<VkPipelineStageFlags> stages(waitCount, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.waitSemaphoreCount = waitCount;
    submit.pWaitSemaphores = waits;
    submit.pWaitDstStageMask = stages.data();
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &slot.commandBuffer;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &slot.semaphore;
    vkCheck(KESTRELUNE_NEED(device_, vkQueueSubmit)(queue, 1, &submit, slot.fence),
            "submit frame copy");
    slot.pending = true;
    slot.captureTime = now;
    ++framesCaptured_;
    return slot.semaphore;
}

void ClipRecorder::ensureCommandPool(std::uint32_t queueFamily, std::int64_t now) {
    const VkDevice d = device_.device;
    if (commandPool_ && commandPoolFamily_ != queueFamily) {
        collectPending(now);
        KESTRELUNE_NEED(device_, vkDestroyCommandPool)(d, commandPool_, nullptr);
        commandPool_ = VK_NULL_HANDLE;
        for (CaptureSlot& slot : slots_)
            slot.commandBuffer = VK_NULL_HANDLE;
    }
    if (commandPool_) return;
    VkCommandPoolCreateInfo pool{};
    pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool.queueFamilyIndex = queueFamily;
    vkCheck(KESTRELUNE_NEED(device_, vkCreateCommandPool)(d, &pool, nullptr, &commandPool_),
            "create command pool");
    commandPoolFamily_ = queueFamily;
    for (CaptureSlot& slot : slots_) {
        VkCommandBufferAllocateInfo allocate{};
        allocate.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        allocate.commandPool = commandPool_;
        allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocate.commandBufferCount = 1;
        vkCheck(
            KESTRELUNE_NEED(device_, vkAllocateCommandBuffers)(d, &allocate, &slot.commandBuffer),
            "allocate command buffer");
        if (device_.setDeviceLoaderData)
            vkCheck(device_.setDeviceLoaderData(d, slot.commandBuffer), "allocate command buffer");
    }
}

void ClipRecorder::record(CaptureSlot& slot, VkImage image, const DepthImageChoice& depthImage) {
    const VkCommandBuffer cb = slot.commandBuffer;
    auto barrier = KESTRELUNE_NEED(device_, vkCmdPipelineBarrier);
    auto copy = KESTRELUNE_NEED(device_, vkCmdCopyImageToBuffer);
    vkCheck(KESTRELUNE_NEED(device_, vkResetCommandBuffer)(cb, 0), "record frame copy");
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkCheck(KESTRELUNE_NEED(device_, vkBeginCommandBuffer)(cb, &begin), "record frame copy");

    const VkImageMemoryBarrier toCopy =
        imageBarrier(image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                     VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_MEMORY_WRITE_BIT,
                     VK_ACCESS_TRANSFER_READ_BIT);
    barrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr,
            0, nullptr, 1, &toCopy);
    const VkBufferImageCopy region = wholeImage(VK_IMAGE_ASPECT_COLOR_BIT, width_, height_);
    copy(cb, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, slot.buffer, 1, &region);
    const VkBufferMemoryBarrier toHost = hostReadBarrier(slot.buffer);
    const VkImageMemoryBarrier back =
        imageBarrier(image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                     VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_ACCESS_TRANSFER_READ_BIT, 0);
    barrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT | VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1,
            &toHost, 1, &back);
    slot.depthFormat = 0;

    // The choice only offers an image whose layout the tracking knows, so
    // the barrier below starts from the layout the image really is in.
    if (captureDepth_ && depthImage.found && depthImage.layout != 0) {
        if (reversedZ_ == -1) reversedZ_ = depthImage.reversedZ ? 1 : 0;
        const auto last = static_cast<VkImageLayout>(depthImage.layout);
        const VkImageLayout copyLayout = last == VK_IMAGE_LAYOUT_GENERAL
                                             ? VK_IMAGE_LAYOUT_GENERAL
                                             : VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        const VkImageAspectFlags aspects =
            depthImage.format == VK_FORMAT_D32_SFLOAT_S8_UINT
                ? VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT
                : VK_IMAGE_ASPECT_DEPTH_BIT;
        const VkImageMemoryBarrier depthToCopy =
            imageBarrier(depthImage.image, aspects, last, copyLayout,
                         VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT | VK_ACCESS_MEMORY_WRITE_BIT,
                         VK_ACCESS_TRANSFER_READ_BIT);
        barrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                nullptr, 0, nullptr, 1, &depthToCopy);
        const VkBufferImageCopy depthRegion =
            wholeImage(VK_IMAGE_ASPECT_DEPTH_BIT, width_, height_);
        copy(cb, depthImage.image, copyLayout, slot.depthBuffer, 1, &depthRegion);
        const VkBufferMemoryBarrier depthToHost = hostReadBarrier(slot.depthBuffer);
        const VkImageMemoryBarrier depthBack = imageBarrier(depthImage.image, aspects, copyLayout,
                                                            last, VK_ACCESS_TRANSFER_READ_BIT, 0);
        barrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT,
                VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT | VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1,
                &depthToHost, 1, &depthBack);
        slot.depthFormat = depthImage.format;
    }
    vkCheck(KESTRELUNE_NEED(device_, vkEndCommandBuffer)(cb), "record frame copy");
}

void ClipRecorder::collectPending(std::int64_t now) {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        CaptureSlot& slot = slots_[(cursor_ + i) % slots_.size()];
        if (slot.pending) collectFrame(slot, now);
    }
}

void ClipRecorder::collectFrame(CaptureSlot& slot, std::int64_t now) {
    const VkDevice d = device_.device;
    // A copy that does not finish in time is taken as the buffer holds it.
    KESTRELUNE_NEED(device_, vkWaitForFences)(d, 1, &slot.fence, VK_TRUE, kFenceWaitNs);
    vkCheck(KESTRELUNE_NEED(device_, vkResetFences)(d, 1, &slot.fence), "reset fence");
    slot.pending = false;
    if (!recording_) return;  // the clip it belonged to was dropped

    const std::size_t pixelsAt = pixels_.size();
    pixels_.resize(pixelsAt + frameBytes_);
    convertToRgba8(format_, static_cast<const std::uint8_t*>(slot.mapped),
                   pixels_.data() + pixelsAt, frameBytes_ / 4);
    if (captureDepth_) {
        const std::size_t depthAt = depth_.size();
        depth_.resize(depthAt + frameBytes_ / 4);
        convertDepth(slot.depthFormat, slot.depthMapped, depth_.data() + depthAt, frameBytes_ / 4,
                     reversedZ_ == 1);
    }
    timestamps_.push_back(static_cast<std::uint64_t>(slot.captureTime));
    if (timestamps_.size() >= settings_.framesPerClip) finishClip(now);
}

void ClipRecorder::finishClip(std::int64_t now) {
    ++clipsDone_;
    std::uint32_t flags = 0;
    if (captureDepth_) flags |= kClipFlagDepth;
    if (reversedZ_ == 1) flags |= kClipFlagReversedDepth;
    // The claim on the process's one clip passes to the writer.
    startClipWriter(ClipName{directory_, programName_, static_cast<int>(::getpid())}, width_,
                    height_, flags, std::move(timestamps_), std::move(pixels_), std::move(depth_));
    timestamps_ = {};
    pixels_ = {};
    depth_ = {};
    recording_ = false;
    framesCaptured_ = 0;
    nextClipStart_ = now + recordDelayNs(settings_.delaySeconds);
}

}  // namespace kestrelune::layer
