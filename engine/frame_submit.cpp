/*
 * Drives a Context's per-frame GPU work. submit writes each generated frame's time into the slot's
 * uniform blocks, then queues the flow and interpolation command buffers as batches chained on the
 * progress and consumed timelines, cycling through six slots of command buffers and uniforms. The
 * one-shot helpers (uploads, readbacks, image copies) share a single fence and their staging
 * buffers. A one-shot whose wait times out stays pending, with its command buffer and staging
 * alive, until finishPendingOneShot sees the fence signalled. Every new one-shot and every reuse
 * of kept staging first finishes any pending one.
 */
#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "engine/context.h"
#include "engine/context_rules.h"
#include "engine/frame_protocol.h"
#include "engine/staging_buffer.h"
#include "engine/vk_struct.h"
#include "engine/vulkan_error.h"

namespace quorvane::motion {

namespace {

// One second for a frame slot to come free, and five seconds for any one-shot or upload wait, both
// in the nanoseconds that the Vulkan wait calls take.
constexpr uint64_t kSlotWaitNs = 1'000'000'000;
constexpr uint64_t kOneShotWaitNs = 5'000'000'000;

VkSemaphoreSubmitInfo semaphoreInfo(VkSemaphore semaphore, uint64_t value,
                                    VkPipelineStageFlags2 stage) {
    auto info = vkStruct<VkSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO);
    info.semaphore = semaphore;
    info.value = value;
    info.stageMask = stage;
    return info;
}

// Tightly packed rows of a whole single-layer colour image.
VkBufferImageCopy wholeImage(uint32_t width, uint32_t height) {
    // A zero buffer offset, row length and image height mean rows are tightly packed at the image
    // width.
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {width, height, 1};
    return region;
}

}  // namespace

void Context::waitForFrameSlot(uint64_t n) {
    // Frame n - 6 used the same command buffers and uniform slots; whichever
    // form of submit follows, they are reused only once the GPU is done.
    if (n < kFrameSlots) return;
    const uint32_t g = static_cast<uint32_t>(options_.generatedFrames);
    // For example, with g=1 and n=8 this waits until progress reaches frameDoneValue(2, 1) = 6,
    // the point where frame 2 is entirely finished.
    uint64_t value = frameDoneValue(n - kFrameSlots, g);
    auto info = vkStruct<VkSemaphoreWaitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO);
    info.semaphoreCount = 1;
    info.pSemaphores = &progress_;
    info.pValues = &value;
    check(device_.vkWaitSemaphores(device_.device, &info, kSlotWaitNs), "wait for uniform slot");
}

void Context::submit(uint64_t n, uint32_t count, const float* t) {
    const uint32_t g = static_cast<uint32_t>(options_.generatedFrames);
    checkSubmit(n, submitted_, count, g);
    // Reads the GPU time of frame n-5, whose slot and query pair this submission does not touch.
    readGpuTime(n);
    const size_t s = n % kFrameSlots;
    waitForFrameSlot(n);
    // Written only after waitForFrameSlot, so the GPU no longer reads frame n-6's block. Without
    // times, or with count 0, each block keeps the time it last held.
    if (t && count) {
        for (uint32_t k = 0; k < count; ++k) {
            const float value = clampFrameTime(t[k]);
            char* block = static_cast<char*>(uniformMapped_) + uniformOffsets_[s][k];
            std::memcpy(block + offsetof(PassUniforms, t), &value, sizeof value);
        }
    }

    const std::vector<FrameBatch> plan = frameBatches(n, count, g);
    // All four arrays are sized to the plan before the loop and never resized, so the pointers
    // stored in submits stay valid through vkQueueSubmit2.
    std::vector<VkSemaphoreSubmitInfo> waits(plan.size());
    std::vector<VkSemaphoreSubmitInfo> signals(plan.size());
    std::vector<VkCommandBufferSubmitInfo> buffers(plan.size());
    std::vector<VkSubmitInfo2> submits(plan.size());
    for (size_t i = 0; i < plan.size(); ++i) {
        const FrameBatch& batch = plan[i];
        auto& info = submits[i];
        info = vkStruct<VkSubmitInfo2>(VK_STRUCTURE_TYPE_SUBMIT_INFO_2);
        buffers[i] =
            vkStruct<VkCommandBufferSubmitInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO);
        buffers[i].commandBuffer = batch.interp ? interp_[s][*batch.interp] : prePass_[s];
        info.commandBufferInfoCount = 1;
        info.pCommandBufferInfos = &buffers[i];
        if (!batch.waits.empty()) {  // one wait per batch in this protocol
            const auto& [timeline, value] = batch.waits.front();
            waits[i] = semaphoreInfo(timeline == Timeline::Progress ? progress_ : consumed_, value,
                                     VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT);
            info.waitSemaphoreInfoCount = 1;
            info.pWaitSemaphoreInfos = &waits[i];
        }
        if (batch.signal) {
            signals[i] =
                semaphoreInfo(progress_, *batch.signal, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT);
            info.signalSemaphoreInfoCount = 1;
            info.pSignalSemaphoreInfos = &signals[i];
        }
    }
    {
        // The queue belongs to the device and other users may submit to it too, so submission
        // holds queueMutex.
        std::lock_guard lock(device_.queueMutex);
        check(device_.vkQueueSubmit2(device_.queue, static_cast<uint32_t>(submits.size()),
                                     submits.data(), VK_NULL_HANDLE),
              "submit frame generation");
    }
    // These record what the slot now holds, and readback checks them; submitted_ advances only
    // after the submit call has returned.
    slotFrame_[s] = n;
    slotCount_[s] = count;
    ++submitted_;
}

// Submits with no frame times, leaving every uniform block's time as it was last written.
void Context::submit(uint64_t n, uint32_t count) {
    submit(n, count, nullptr);
}

void Context::readGpuTime(uint64_t n) {
    // Needs a timestamp pool and at least five earlier frames. The slot is (n-5) mod 6, so n=7
    // reads slot 2, which belongs to frame 2.
    if (!timestampPool_ || n < 5) return;
    const uint32_t s = static_cast<uint32_t>((n + 1) % kFrameSlots);  // the slot of frame n - 5
    // A frame still in flight has no time yet, and lavapipe waits for its
    // whole queue to go idle in any query read, which a stalled stream never
    // does: ask only once the frame is done.
    uint64_t done = 0;
    const uint32_t g = static_cast<uint32_t>(options_.generatedFrames);
    // If the counter cannot be read, or frame n-5 is not done yet, lastGpuMs_ keeps its previous
    // value.
    if (device_.vkGetSemaphoreCounterValue(device_.device, progress_, &done) != VK_SUCCESS ||
        done < frameDoneValue(n - 5, g))
        return;
    uint64_t ticks[2] = {};
    // The slot's queries 2s and 2s+1 hold its start and end stamps.
    const VkResult result =
        device_.vkGetQueryPoolResults(device_.device, timestampPool_, 2 * s, 2, sizeof ticks, ticks,
                                      sizeof(uint64_t), VK_QUERY_RESULT_64_BIT);
    if (result != VK_SUCCESS) return;
    // Elapsed ticks times the period (nanoseconds per tick), divided by a million, gives
    // milliseconds; 2,000,000 ticks at period 1.0 is 2 ms. Equal or reversed stamps leave the old
    // value in place.
    if (ticks[0] < ticks[1])
        lastGpuMs_ = static_cast<double>(ticks[1] - ticks[0]) *
                     static_cast<double>(device_.timestampPeriod) / 1'000'000.0;
}

void Context::submitOneShot(VkCommandBuffer cmd, const VkSemaphoreSubmitInfo* wait,
                            const VkSemaphoreSubmitInfo* signal) {
    // The buffer goes back to the pool after use, so long runs do not grow.
    auto freeBuffer = [&] { device_.vkFreeCommandBuffers(device_.device, commandPool_, 1, &cmd); };
    try {
        check(device_.vkEndCommandBuffer(cmd), "end command buffer");
        // The fence is shared by every one-shot: never reset it under one that
        // may still run.
        check(finishPendingOneShot(kOneShotWaitNs), "wait (one-shot)");
        // Safe to reset only now, because finishPendingOneShot has just seen any earlier
        // one-shot's fence signalled.
        check(device_.vkResetFences(device_.device, 1, &fence_), "reset fence");
        auto buffer =
            vkStruct<VkCommandBufferSubmitInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO);
        buffer.commandBuffer = cmd;
        auto info = vkStruct<VkSubmitInfo2>(VK_STRUCTURE_TYPE_SUBMIT_INFO_2);
        info.waitSemaphoreInfoCount = wait ? 1 : 0;
        info.pWaitSemaphoreInfos = wait;
        info.commandBufferInfoCount = 1;
        info.pCommandBufferInfos = &buffer;
        info.signalSemaphoreInfoCount = signal ? 1 : 0;
        info.pSignalSemaphoreInfos = signal;
        // The lock ends with the try block, so the fence wait below does not hold the queue.
        std::lock_guard lock(device_.queueMutex);
        check(device_.vkQueueSubmit2(device_.queue, 1, &info, fence_), "submit");
    } catch (...) {
        freeBuffer();
        throw;
    }
    const VkResult waited =
        device_.vkWaitForFences(device_.device, 1, &fence_, VK_TRUE, kOneShotWaitNs);
    if (waited != VK_SUCCESS) {
        // Still in use by the GPU: the buffer, and the staging buffers of the
        // caller's scope, stay until the fence is seen signalled.
        oneShotPending_ = true;
        pendingCommand_ = cmd;
        // Only a signal on progress_ is remembered; finishPendingOneShot clears it once the fence
        // is seen.
        if (signal && signal->semaphore == progress_) pendingProgressSignal_ = signal->value;
        check(waited, "wait (one-shot)");
    }
    freeBuffer();
}

// It is noexcept and returns the wait's result rather than throwing. On success it frees the
// pending command buffer, drops the staging it kept and clears every pending field.
VkResult Context::finishPendingOneShot(uint64_t timeoutNs) noexcept {
    if (!oneShotPending_) return VK_SUCCESS;
    const VkResult waited = device_.vkWaitForFences(device_.device, 1, &fence_, VK_TRUE, timeoutNs);
    // On a timeout nothing is released, and a later call tries again.
    if (waited != VK_SUCCESS) return waited;
    device_.vkFreeCommandBuffers(device_.device, commandPool_, 1, &pendingCommand_);
    pendingCommand_ = VK_NULL_HANDLE;
    pendingStaging_.clear();
    pendingProgressSignal_.reset();
    oneShotPending_ = false;
    return VK_SUCCESS;
}

Context::OneShotStaging::OneShotStaging(Context& context) : context_(context) {}

Context::OneShotStaging::~OneShotStaging() {
    // The buffers move into the context only when their one-shot was left pending; otherwise they
    // are destroyed together with this object.
    if (!context_.oneShotPending_) return;
    for (auto& buffer : buffers_)
        context_.pendingStaging_.push_back(std::move(buffer));
}

StagingBuffer& Context::OneShotStaging::add(VkDeviceSize size) {
    // Each call adds a separate buffer, and all of them live as long as this object, or longer
    // while pending.
    buffers_.push_back(std::make_unique<StagingBuffer>(&context_.device_, size));
    return *buffers_.back();
}

StagingBuffer& Context::keptStaging(std::unique_ptr<StagingBuffer>& kept, VkDeviceSize size) {
    // A one-shot whose wait timed out may still read or write the buffer.
    check(finishPendingOneShot(kOneShotWaitNs), "wait (one-shot)");
    // Created once, at the size of its first call; every later call returns the same buffer
    // whatever size it asks for.
    if (!kept) kept = std::make_unique<StagingBuffer>(&device_, size);
    return *kept;
}

void Context::copyOut(const Image& image, VkBuffer buffer, const VkSemaphoreSubmitInfo* wait) {
    // Copies the whole image, which must be in GENERAL layout, after the optional wait, and blocks
    // on the shared one-shot fence.
    VkCommandBuffer cmd = device_.beginOneShot(commandPool_);
    const VkBufferImageCopy region = wholeImage(image.width, image.height);
    device_.vkCmdCopyImageToBuffer(cmd, image.image, VK_IMAGE_LAYOUT_GENERAL, buffer, 1, &region);
    submitOneShot(cmd, wait, nullptr);
}

void Context::uploadFrame(uint64_t n, const std::vector<uint8_t>& rgba,
                          const std::vector<float>* depthValues) {
    const uint64_t texels = uint64_t{options_.width} * options_.height;
    // Only RGBA8 contexts are accepted, at exactly the context size; for example, 1920x1080 needs
    // 8,294,400 bytes.
    if (format_ != VK_FORMAT_R8G8B8A8_UNORM || rgba.size() != texels * 4)
        throw std::runtime_error("testUpload expects tightly packed RGBA8 at the context size");
    // Depth values are ignored when the context was created without depth.
    const bool withDepth = options_.depth && depthValues;
    // Checked before anything is allocated or waited for.
    if (withDepth && depthValues->size() != texels)
        throw std::runtime_error("testUpload: depth size mismatch");
    const uint32_t g = static_cast<uint32_t>(options_.generatedFrames);
    if (n > 0) {
        // This equals frameDoneValue(n-1, g); for example, n=3 with g=1 waits for 6.
        uint64_t value = n * (g + 1);  // frame n - 1 finished: it reads both inputs
        auto info = vkStruct<VkSemaphoreWaitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO);
        info.semaphoreCount = 1;
        info.pSemaphores = &progress_;
        info.pValues = &value;
        check(device_.vkWaitSemaphores(device_.device, &info, kOneShotWaitNs),
              "wait for previous frame");
    }

    const VkBufferImageCopy region = wholeImage(options_.width, options_.height);
    StagingBuffer& colour = keptStaging(uploadStaging_, rgba.size());
    std::memcpy(colour.mapped, rgba.data(), rgba.size());
    StagingBuffer* depthStaging = nullptr;
    if (withDepth) {
        depthStaging = &keptStaging(depthStaging_, depthValues->size() * sizeof(float));
        std::memcpy(depthStaging->mapped, depthValues->data(), depthValues->size() * sizeof(float));
    }
    VkCommandBuffer cmd = device_.beginOneShot(commandPool_);
    // Inputs alternate by frame parity, so frame n overwrites frame n-2's images. Because the
    // timeline only rises, the wait above also covers frame n-2.
    const size_t parity = n & 1;
    device_.vkCmdCopyBufferToImage(cmd, colour.buffer, inputs_[parity].image,
                                   VK_IMAGE_LAYOUT_GENERAL, 1, &region);
    if (depthStaging)
        device_.vkCmdCopyBufferToImage(cmd, depthStaging->buffer, depth_[parity].image,
                                       VK_IMAGE_LAYOUT_GENERAL, 1, &region);
    // Signals the value that frame n's flow batch waits for; n=3 with g=1 signals 7.
    const VkSemaphoreSubmitInfo signal =
        semaphoreInfo(progress_, inputReadyValue(n, g), VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT);
    submitOneShot(cmd, nullptr, &signal);
}

void Context::testUpload(uint64_t n, const std::vector<uint8_t>& rgba,
                         const std::vector<float>* depthValues) {
    uploadFrame(n, rgba, depthValues);
}

void Context::upload(uint64_t n, const std::vector<uint8_t>& rgba) {
    uploadFrame(n, rgba, nullptr);
}

std::vector<uint8_t> Context::readback(uint64_t n, int32_t k) {
    // Every check comes before anything is allocated.
    const Image& output = outputs_.at(static_cast<size_t>(k));
    if (bytesPerTexel(format_) != 4)
        throw std::runtime_error("readback needs a frame format of 4 bytes per texel");
    if (n >= submitted_) throw std::runtime_error("readback of a frame that was not submitted");
    const size_t s = n % kFrameSlots;
    // A slot holds only the latest frame to use it; after frames 0 to 7, frame 1 is gone because
    // frame 7 took slot 1.
    if (slotFrame_[s] != n)
        throw std::runtime_error("readback of a frame older than the last six submitted");
    if (static_cast<uint32_t>(k) >= slotCount_[s])
        throw std::runtime_error("readback of a generated frame that was not requested");
    // Once the consumer released frame n, a later frame may have overwritten it.
    uint64_t consumedValue = 0;
    device_.vkGetSemaphoreCounterValue(device_.device, consumed_, &consumedValue);
    // Consumed above n means the consumer released frame n. The newest submitted frame is exempt
    // from this check.
    if (n + 1 < submitted_ && consumedValue > n)
        throw std::runtime_error("readback of a frame the consumer already released");

    const uint32_t g = static_cast<uint32_t>(options_.generatedFrames);
    const size_t size = size_t{options_.width} * options_.height * 4;
    StagingBuffer& buffer = keptStaging(readbackStaging_, size);
    // The last requested frame's batch signals frameDoneValue, which is at least this value, so
    // the wait is still met; for n=2, g=2, k=1 both values are 9.
    const VkSemaphoreSubmitInfo wait =
        semaphoreInfo(progress_, generatedReadyValue(n, g, static_cast<uint32_t>(k)),
                      VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT);
    copyOut(output, buffer.buffer, &wait);
    const auto* bytes = static_cast<const uint8_t*>(buffer.mapped);
    // The bytes are copied out, so the kept staging buffer can serve the next readback.
    return std::vector<uint8_t>(bytes, bytes + size);
}

}  // namespace quorvane::motion
