/*
 * Builds and tears down a frame generation context on a Vulkan device. construct checks limits and
 * formats, then makes a persistently mapped uniform ring, the progress and consumed timelines, and
 * the command and query pools. After that it creates the pass graph, its descriptor sets and its
 * images, and records every frame slot's command buffers once, so later frames only resubmit them.
 * A failure at any step unwinds through release, which checks each handle for null before
 * destroying it. Teardown first drives both timelines to where all submitted frames reach, and
 * leaves every Vulkan object in place when the device fails.
 */
#include "engine/context.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "common/env.h"
#include "engine/context_rules.h"
#include "engine/frame_protocol.h"
#include "engine/pass_graph.h"
#include "engine/staging_buffer.h"
#include "engine/timeline_raise.h"
#include "engine/vk_struct.h"
#include "engine/vulkan_error.h"

namespace quorvane::motion {

namespace {

// Two timestamps per frame slot: slot s writes query 2*s at the top of its pre-pass and 2*s+1 at
// the bottom of its last generated frame, so the six slots use queries 0 to 11.
constexpr uint32_t kTimestampQueries = 12;
// initialiseImages resets all of these queries. Only slot 0's pre-pass and its first generated
// frame are recorded with profiling on.
constexpr uint32_t kProfileQueries = 128;
// These are the features an image needs for the usage createIoImage gives it: transfer source and
// destination, sampled and storage. checkFormats demands all four under optimal tiling.
constexpr VkFormatFeatureFlags kImageFeatures =
    VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT |
    VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
// Every image carries storage usage, so each format the graph creates must
// allow it, whether or not a shader names the format.
constexpr VkFormat kGraphFormats[] = {VK_FORMAT_R16G16_SFLOAT, VK_FORMAT_R32G32_SFLOAT,
                                      VK_FORMAT_R8_UNORM, VK_FORMAT_R32_SFLOAT};
// How long teardown lets the stream finish on its own, then how often it
// looks again for waits to release.
constexpr uint64_t kTeardownWaitNs = 1'000'000'000;
// Each round of the teardown loop waits at most this long, so host releases and the pending
// one-shot are retried four times a second.
constexpr uint64_t kReleaseStepWaitNs = 250'000'000;

// Builds a global memory barrier, with no image or queue family, for the three dependencies that
// construct stores and recording reuses.
VkMemoryBarrier2 memoryBarrier(VkPipelineStageFlags2 srcStage, VkAccessFlags2 srcAccess,
                               VkPipelineStageFlags2 dstStage, VkAccessFlags2 dstAccess) {
    auto b = vkStruct<VkMemoryBarrier2>(VK_STRUCTURE_TYPE_MEMORY_BARRIER_2);
    b.srcStageMask = srcStage;
    b.srcAccessMask = srcAccess;
    b.dstStageMask = dstStage;
    b.dstAccessMask = dstAccess;
    return b;
}

}  // namespace

// construct may throw after creating some objects. release destroys the ones it finds non-null, so
// nothing is left behind before the exception goes on to the caller.
Context::Context(Device& dev, const ContextOptions& opts) : device_(dev), options_(opts) {
    try {
        construct();
    } catch (...) {
        release();
        throw;
    }
}

Context::~Context() {
    release();
}

// The order matters. Options are resolved before anything reads them, and the pass graph must
// exist before the descriptor pool is sized from it. The profile pool must exist before
// initialiseImages resets it, and the barriers before recordSlots records passes with them.
void Context::construct() {
    options_ = resolveContextOptions(options_);
    format_ = static_cast<VkFormat>(options_.format);
    checkLimits();
    checkFormats();
    createUniformRing();
    // Both timelines start at 0 and share the export setting of the options.
    progress_ = createTimeline();
    consumed_ = createTimeline();

    auto poolInfo = vkStruct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = device_.queueFamily;
    check(device_.vkCreateCommandPool(device_.device, &poolInfo, nullptr, &commandPool_),
          "command pool");

    auto fenceInfo = vkStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    check(device_.vkCreateFence(device_.device, &fenceInfo, nullptr, &fence_), "fence");

    // With a period of 0, ticks cannot be turned into time, so no timestamp pool is made; the
    // timestamp steps below check for that.
    if (device_.timestampPeriod > 0.0f) {
        auto queryInfo = vkStruct<VkQueryPoolCreateInfo>(VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO);
        queryInfo.queryType = VK_QUERY_TYPE_TIMESTAMP;
        queryInfo.queryCount = kTimestampQueries;
        check(device_.vkCreateQueryPool(device_.device, &queryInfo, nullptr, &timestampPool_),
              "query pool");
    }

    // Both variables count once defined, even when empty: skip_ then holds the empty value, and
    // any definition of NO_REFINE turns refinement off.
    skip_ = kestrelune::envValueEvenEmpty("QUORVANE_MOTION_SKIP");
    refine_ = !kestrelune::envSetEvenEmpty("QUORVANE_MOTION_NO_REFINE");
    buildGraph();
    createDescriptorPool();
    for (size_t s = 0; s < kFrameSlots; ++s) {
        writeDescriptorSets(prePasses_[s]);
        for (auto& list : interpPasses_[s])
            writeDescriptorSets(list);
    }
    // Profiling also needs the timestamp pool, so on a device without timestamps the variable has
    // no effect.
    if (kestrelune::envSetEvenEmpty("QUORVANE_MOTION_GPU_PROFILE") && timestampPool_ &&
        !profilePool_) {
        auto queryInfo = vkStruct<VkQueryPoolCreateInfo>(VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO);
        queryInfo.queryType = VK_QUERY_TYPE_TIMESTAMP;
        queryInfo.queryCount = kProfileQueries;
        check(device_.vkCreateQueryPool(device_.device, &queryInfo, nullptr, &profilePool_),
              "profile query pool");
    }
    initialiseImages();

    // startBarrier_ makes any earlier write, such as an upload's copy, visible to compute reads
    // and writes. passBarrier_ orders each compute pass after the one before it. endBarrier_ makes
    // compute writes visible to any later command, such as a read-back copy.
    startBarrier_ =
        memoryBarrier(VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT,
                      VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT,
                      VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT);
    passBarrier_ =
        memoryBarrier(VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_WRITE_BIT,
                      VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT,
                      VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT);
    endBarrier_ = memoryBarrier(VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT,
                                VK_ACCESS_2_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
                                VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
    recordSlots();

    if (skip_) {
        // Always said, so a missing picture is never taken for a working engine.
        std::string names;
        for (const std::string& label : skippedLabels_)
            names += (names.empty() ? "" : ", ") + label;
        std::fprintf(stderr, "kestrelune: QUORVANE_MOTION_SKIP=\"%s\" leaves out: %s\n",
                     skip_->c_str(), names.empty() ? "no pass" : names.c_str());
    }
}

// Copies the device's image and work group limits into FrameLimits so that checkFrameLimits can
// judge the options against them, given the GPU's name.
void Context::checkLimits() const {
    FrameLimits limits;
    limits.maxImageDimension2D = device_.maxImageDimension2D;
    limits.maxWorkGroupsX = device_.maxWorkGroupsX;
    limits.maxWorkGroupsY = device_.maxWorkGroupsY;
    checkFrameLimits(device_.gpuName, options_, limits);
}

// Optimal tiling features are queried because createIoImage makes every image with optimal tiling.
// The frame format is checked first, then each graph format. The first one lacking any of the four
// features throws, naming the GPU and the format's enum value.
void Context::checkFormats() const {
    auto features = [&](VkFormat f) {
        VkFormatProperties props{};
        device_.vkGetPhysicalDeviceFormatProperties(device_.physicalDevice, f, &props);
        return props.optimalTilingFeatures;
    };
    if ((features(format_) & kImageFeatures) != kImageFeatures)
        throw std::runtime_error(device_.gpuName + " can't use frame format " +
                                 std::to_string(static_cast<int>(format_)) +
                                 " for frame generation");
    for (VkFormat f : kGraphFormats)
        if ((features(f) & kImageFeatures) != kImageFeatures)
            throw std::runtime_error(device_.gpuName + " can't use format " +
                                     std::to_string(static_cast<int>(f)) + " as a storage image");
}

// One buffer holds kUniformSlots blocks, each a stride apart; uniformStride derives the stride
// from the device's minimum uniform buffer alignment. The memory is host-coherent and stays mapped
// until release, so writes from addUniformSlot need no flush.
void Context::createUniformRing() {
    const uint64_t stride = uniformStride(device_.minUniformAlignment);
    auto info = vkStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    info.size = kUniformSlots * stride;
    info.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    check(device_.vkCreateBuffer(device_.device, &info, nullptr, &uniformBuffer_),
          "uniform buffer");
    VkMemoryRequirements req{};
    device_.vkGetBufferMemoryRequirements(device_.device, uniformBuffer_, &req);
    auto alloc = vkStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex =
        device_.findMemoryType(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                       VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    check(device_.vkAllocateMemory(device_.device, &alloc, nullptr, &uniformMemory_),
          "uniform memory");
    check(device_.vkBindBufferMemory(device_.device, uniformBuffer_, uniformMemory_, 0),
          "bind uniform memory");
    check(device_.vkMapMemory(device_.device, uniformMemory_, 0, VK_WHOLE_SIZE, 0, &uniformMapped_),
          "map uniforms");
}

// Creates a timeline semaphore starting at 0. The opaque fd export info is chained only when the
// options ask for exportable objects.
VkSemaphore Context::createTimeline() {
    auto exportInfo =
        vkStruct<VkExportSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_EXPORT_SEMAPHORE_CREATE_INFO);
    exportInfo.handleTypes = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT;
    auto type = vkStruct<VkSemaphoreTypeCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO,
                                                    options_.exportable ? &exportInfo : nullptr);
    type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    type.initialValue = 0;
    auto info = vkStruct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &type);
    VkSemaphore semaphore = VK_NULL_HANDLE;
    check(device_.vkCreateSemaphore(device_.device, &info, nullptr, &semaphore),
          "timeline semaphore");
    return semaphore;
}

// The Image lives on the heap inside images_, so the returned reference stays valid as the vector
// grows, until release clears it.
Image& Context::createIoImage(VkExtent2D extent, VkFormat imageFormat, bool exportable) {
    auto record = std::make_unique<Image>();
    Image& img = *record;
    img.width = extent.width;
    img.height = extent.height;
    img.format = imageFormat;
    img.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
    // Owned from the start, so a failure below still releases what exists.
    images_.push_back(std::move(record));

    auto external = vkStruct<VkExternalMemoryImageCreateInfo>(
        VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO);
    external.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
    auto info = vkStruct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO,
                                            exportable ? &external : nullptr);
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = imageFormat;
    info.extent = {extent.width, extent.height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = img.usage;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    const uint32_t families[2] = {device_.queueFamily, device_.presentQueueFamily};
    // When the device presents from a different queue family, frame-format images are made
    // concurrent across the compute and present families, so the present queue can use them
    // without an ownership transfer. All other images stay exclusive.
    if (device_.canPresent && device_.presentQueueFamily != device_.queueFamily &&
        imageFormat == format_) {
        info.sharingMode = VK_SHARING_MODE_CONCURRENT;
        info.queueFamilyIndexCount = 2;
        info.pQueueFamilyIndices = families;
    } else {
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    }
    check(device_.vkCreateImage(device_.device, &info, nullptr, &img.image), "image");

    VkMemoryRequirements req{};
    device_.vkGetImageMemoryRequirements(device_.device, img.image, &req);
    img.memoryTypeIndex =
        device_.findMemoryType(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    img.allocationSize = req.size;
    // The memory is device-local. The dedicated allocation info is reached only through the export
    // info, so it is chained only for exportable images.
    auto dedicated =
        vkStruct<VkMemoryDedicatedAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO);
    dedicated.image = img.image;
    auto exportAlloc = vkStruct<VkExportMemoryAllocateInfo>(
        VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO, &dedicated);
    exportAlloc.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
    auto alloc = vkStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
                                                exportable ? &exportAlloc : nullptr);
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = img.memoryTypeIndex;
    check(device_.vkAllocateMemory(device_.device, &alloc, nullptr, &img.memory), "image memory");
    check(device_.vkBindImageMemory(device_.device, img.image, img.memory, 0), "bind image memory");

    auto view = vkStruct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    view.image = img.image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = imageFormat;
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    check(device_.vkCreateImageView(device_.device, &view, nullptr, &img.view), "image view");
    return img;
}

Image& Context::createImage(VkExtent2D extent, VkFormat imageFormat) {
    return createIoImage(extent, imageFormat, false);
}

// Slots are handed out in order, with slot i at i * stride: with a stride of 256, the third slot
// starts at 512. The check throws once all kUniformSlots are in use, since the next block would
// pass the end of the buffer. The block is copied straight into mapped memory, and its time and
// offset are recorded.
uint64_t Context::addUniformSlot(float t) {
    const uint64_t stride = uniformStride(device_.minUniformAlignment);
    const uint64_t offset = uniformSlots_.size() * stride;
    if (offset + stride > kUniformSlots * stride) throw std::runtime_error("out of uniform slots");
    const PassUniforms block = passUniformsFor(options_, t);
    std::memcpy(static_cast<char*>(uniformMapped_) + offset, &block, sizeof block);
    uniformSlots_.push_back({t, offset});
    return offset;
}

// Sizes the pool exactly for the graph: one set per pass in every slot, and for each binding kind
// the total number of its bindings, indexed by the enum's value 0 to 3. For example, two passes
// that each have one uniform buffer and three storage images give two sets, 2 uniform buffer
// descriptors and 6 storage image descriptors.
void Context::createDescriptorPool() {
    uint32_t passes = 0;
    uint32_t counts[4] = {};
    auto countList = [&](const std::vector<Pass>& list) {
        for (const Pass& pass : list) {
            ++passes;
            for (const PassBinding& b : pass.bindings)
                ++counts[static_cast<uint8_t>(b.kind)];
        }
    };
    for (size_t s = 0; s < kFrameSlots; ++s) {
        countList(prePasses_[s]);
        for (const auto& list : interpPasses_[s])
            countList(list);
    }
    std::vector<VkDescriptorPoolSize> sizes;
    // Kinds with no binding are left out, since a pool size must count at least one descriptor.
    for (uint8_t kind = 0; kind < 4; ++kind)
        if (counts[kind])
            sizes.push_back({descriptorTypeFor(static_cast<BindingKind>(kind)), counts[kind]});
    auto info = vkStruct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    info.maxSets = passes;
    info.poolSizeCount = static_cast<uint32_t>(sizes.size());
    info.pPoolSizes = sizes.data();
    check(device_.vkCreateDescriptorPool(device_.device, &info, nullptr, &descriptorPool_),
          "descriptor pool");
}

// Runs one one-shot command buffer, which submitOneShot waits for. In a single barrier it moves
// every image from an undefined layout to GENERAL, where the image stays, then clears each image
// to zero so the first frames read defined contents.
void Context::initialiseImages() {
    VkCommandBuffer cmd = device_.beginOneShot(commandPool_);
    std::vector<VkImageMemoryBarrier2> barriers;
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    for (const auto& img : images_) {
        auto b = vkStruct<VkImageMemoryBarrier2>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2);
        b.srcStageMask = VK_PIPELINE_STAGE_2_NONE;
        b.srcAccessMask = VK_ACCESS_2_NONE;
        b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
        b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
        b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = img->image;
        b.subresourceRange = range;
        barriers.push_back(b);
    }
    auto dependency = vkStruct<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
    dependency.imageMemoryBarrierCount = static_cast<uint32_t>(barriers.size());
    dependency.pImageMemoryBarriers = barriers.data();
    device_.vkCmdPipelineBarrier2(cmd, &dependency);
    const VkClearColorValue zero{};
    for (const auto& img : images_)
        device_.vkCmdClearColorImage(cmd, img->image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &range);
    // Reading a query that was never reset is invalid, and the GPU time and
    // the profile are read before every slot has run.
    if (timestampPool_) device_.vkCmdResetQueryPool(cmd, timestampPool_, 0, kTimestampQueries);
    if (profilePool_) device_.vkCmdResetQueryPool(cmd, profilePool_, 0, kProfileQueries);
    submitOneShot(cmd);
}

// Allocates all buffers in one call: one pre-pass buffer and G buffers for generated frames per
// slot. With G = 2 that is 6 * 3 = 18 buffers, and slot 1 takes buffer 3 as its pre-pass and
// buffers 4 and 5 for its generated frames. Each buffer is then recorded exactly once here.
void Context::recordSlots() {
    const uint32_t g = static_cast<uint32_t>(options_.generatedFrames);
    std::vector<VkCommandBuffer> buffers(kFrameSlots * (g + 1));
    auto alloc =
        vkStruct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    alloc.commandPool = commandPool_;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = static_cast<uint32_t>(buffers.size());
    check(device_.vkAllocateCommandBuffers(device_.device, &alloc, buffers.data()),
          "command buffers");
    size_t next = 0;
    for (size_t s = 0; s < kFrameSlots; ++s) {
        prePass_[s] = buffers[next++];
        interp_[s].assign(buffers.begin() + static_cast<ptrdiff_t>(next),
                          buffers.begin() + static_cast<ptrdiff_t>(next + g));
        next += g;
    }

    // Begun without flags: each buffer is submitted again for every frame of its slot.
    auto begin = vkStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    for (uint32_t s = 0; s < kFrameSlots; ++s) {
        VkCommandBuffer cmd = prePass_[s];
        device_.vkBeginCommandBuffer(cmd, &begin);
        // The slot's two queries are reset inside the pre-pass itself, so every resubmission
        // starts them fresh before writing the start timestamp.
        if (timestampPool_) {
            device_.vkCmdResetQueryPool(cmd, timestampPool_, 2 * s, 2);
            device_.vkCmdWriteTimestamp2(cmd, VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT, timestampPool_,
                                         2 * s);
        }
        recordPasses(cmd, prePasses_[s], s == 0 && profilePool_);
        check(device_.vkEndCommandBuffer(cmd), "record pre-pass");
        for (uint32_t k = 0; k < g; ++k) {
            cmd = interp_[s][k];
            device_.vkBeginCommandBuffer(cmd, &begin);
            recordPasses(cmd, interpPasses_[s][k], s == 0 && k == 0 && profilePool_);
            // The end timestamp follows the slot's last generated frame, so the pair spans all of
            // the frame's GPU work.
            if (k + 1 == g && timestampPool_)
                device_.vkCmdWriteTimestamp2(cmd, VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT,
                                             timestampPool_, 2 * s + 1);
            check(device_.vkEndCommandBuffer(cmd), "record main pass");
        }
    }
}

// Returns VK_TIMEOUT when the value is not reached in time and never throws, so teardown can call
// it.
VkResult Context::waitProgress(uint64_t value, uint64_t timeoutNs) noexcept {
    auto info = vkStruct<VkSemaphoreWaitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO);
    info.semaphoreCount = 1;
    info.pSemaphores = &progress_;
    info.pValues = &value;
    return device_.vkWaitSemaphores(device_.device, &info, timeoutNs);
}

void Context::signalTimeline(VkSemaphore semaphore, uint64_t value) noexcept {
    // The GPU may have got there since the values were read.
    raiseTimeline(device_.device, device_.vkGetSemaphoreCounterValue, device_.vkSignalSemaphore,
                  semaphore, value);
}

// The target assumes that each real frame raises progress by G + 1, so three submitted frames with
// G = 2 give a target of 9.
bool Context::finishPendingWork() noexcept {
    const uint32_t g = static_cast<uint32_t>(options_.generatedFrames);
    const uint64_t target = submitted_ * (g + 1);
    // A producer or consumer outside the context may still be about to signal.
    if (target > 0) waitProgress(target, kTeardownWaitNs);
    // Destroying anything the GPU may still touch frees memory under it, so
    // this waits without a bound. It ends: what the frames wait for, when
    // nothing pending will signal it, is released from the host, and a
    // one-shot waits at most for a frame.
    for (;;) {
        // Starting progressValue at the target means that, with nothing submitted, the counters
        // are not read and the loop only settles a pending one-shot before breaking.
        uint64_t progressValue = target;
        uint64_t consumedValue = 0;
        VkResult result = VK_SUCCESS;
        if (target > 0) {
            result = device_.vkGetSemaphoreCounterValue(device_.device, progress_, &progressValue);
            if (result == VK_SUCCESS)
                result =
                    device_.vkGetSemaphoreCounterValue(device_.device, consumed_, &consumedValue);
        }
        // From both counters, the frame count and any pending upload signal, unblockStep picks the
        // value, if any, that each timeline must be raised to from the host.
        if (result == VK_SUCCESS && progressValue < target) {
            // An uploader or consumer that stopped half way (a swapchain that
            // went away) leaves waits nobody will satisfy.
            const Unblock release =
                unblockStep(progressValue, consumedValue, submitted_, g, pendingProgressSignal_);
            if (release.progress) signalTimeline(progress_, *release.progress);
            if (release.consumed) signalTimeline(consumed_, *release.consumed);
        }
        if (result == VK_SUCCESS) result = finishPendingOneShot(kReleaseStepWaitNs);
        if (result == VK_SUCCESS) {
            // The loop ends only once the one-shot is settled and progress has reached the target.
            // Otherwise it waits for the next step, and a timeout just starts another round.
            if (progressValue >= target) break;
            result = waitProgress(progressValue + 1, kReleaseStepWaitNs);
        }
        // Any other result, such as a lost device, means the wait may never end, so teardown gives
        // up and reports it.
        if (result != VK_SUCCESS && result != VK_TIMEOUT) {
            std::fprintf(stderr,
                         "kestrelune: frame generation work did not finish (VkResult %d); the "
                         "frame context's GPU objects are left in place\n",
                         static_cast<int>(result));
            return false;
        }
    }
    // The queue is shared through the device, so its mutex is held. Idling the queue also covers
    // submissions that the timelines do not track.
    std::lock_guard lock(device_.queueMutex);
    device_.vkQueueWaitIdle(device_.queue);
    return true;
}

// Called both from the destructor and from a failed constructor, so every handle is checked before
// use and set back to null afterwards. Without a device there is nothing to wait for or destroy.
void Context::release() noexcept {
    if (!device_.device) return;
    if (!finishPendingWork()) {
        // The GPU may still use them, so they are lost rather than freed: only
        // the records go, never the Vulkan objects.
        for (auto& buffer : pendingStaging_)
            static_cast<void>(buffer.release());
        pendingStaging_.clear();
        for (auto* kept : {&uploadStaging_, &depthStaging_, &readbackStaging_})
            static_cast<void>(kept->release());
        images_.clear();
        zeroImage_ = nullptr;
        outputs_.clear();
        namedImages_.clear();
        return;
    }
    // Staging buffers go first, then the pools, synchronisation objects and uniform ring, and last
    // each image's view before its image and memory.
    uploadStaging_.reset();
    depthStaging_.reset();
    readbackStaging_.reset();
    VkDevice d = device_.device;
    if (timestampPool_) device_.vkDestroyQueryPool(d, timestampPool_, nullptr);
    if (profilePool_) device_.vkDestroyQueryPool(d, profilePool_, nullptr);
    if (fence_) device_.vkDestroyFence(d, fence_, nullptr);
    if (commandPool_) device_.vkDestroyCommandPool(d, commandPool_, nullptr);
    if (descriptorPool_) device_.vkDestroyDescriptorPool(d, descriptorPool_, nullptr);
    if (progress_) device_.vkDestroySemaphore(d, progress_, nullptr);
    if (consumed_) device_.vkDestroySemaphore(d, consumed_, nullptr);
    if (uniformBuffer_) device_.vkDestroyBuffer(d, uniformBuffer_, nullptr);
    if (uniformMemory_) device_.vkFreeMemory(d, uniformMemory_, nullptr);
    timestampPool_ = profilePool_ = VK_NULL_HANDLE;
    fence_ = VK_NULL_HANDLE;
    commandPool_ = VK_NULL_HANDLE;
    descriptorPool_ = VK_NULL_HANDLE;
    progress_ = consumed_ = VK_NULL_HANDLE;
    uniformBuffer_ = VK_NULL_HANDLE;
    uniformMemory_ = VK_NULL_HANDLE;
    uniformMapped_ = nullptr;
    for (const auto& img : images_) {
        if (img->view) device_.vkDestroyImageView(d, img->view, nullptr);
        if (img->image) device_.vkDestroyImage(d, img->image, nullptr);
        if (img->memory) device_.vkFreeMemory(d, img->memory, nullptr);
    }
    images_.clear();
    zeroImage_ = nullptr;
    outputs_.clear();
    namedImages_.clear();
}

}  // namespace quorvane::motion
