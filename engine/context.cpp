#include "engine/context.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "engine/context_rules.h"
#include "engine/env.h"
#include "engine/frame_protocol.h"
#include "engine/vk_struct.h"
#include "engine/vulkan_error.h"

namespace quorvane::motion {

namespace {

constexpr uint32_t kTimestampQueries = 12;
constexpr uint32_t kProfileQueries = 128;
constexpr VkFormatFeatureFlags kImageFeatures =
    VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT |
    VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
// Every image carries storage usage, so each format the graph creates must
// allow it, whether or not a shader names the format.
constexpr VkFormat kGraphFormats[] = {VK_FORMAT_R16G16_SFLOAT, VK_FORMAT_R32G32_SFLOAT,
                                      VK_FORMAT_R8_UNORM, VK_FORMAT_R32_SFLOAT};
// How long teardown lets the stream finish on its own, then per release step.
constexpr uint64_t kTeardownWaitNs = 1'000'000'000;
constexpr uint64_t kReleaseStepWaitNs = 250'000'000;
constexpr int kReleaseSteps = 16;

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

Context::Context(Device& dev, const ContextOptions& opts) : device(dev), options(opts) {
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

void Context::construct() {
    options = resolveContextOptions(options);
    format = static_cast<VkFormat>(options.format);
    checkFormats();
    createUniformRing();
    progress = createTimeline();
    consumed = createTimeline();

    auto poolInfo = vkStruct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = device.queueFamily;
    check(device.vkCreateCommandPool(device.device, &poolInfo, nullptr, &commandPool),
          "command pool");

    auto fenceInfo = vkStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    check(device.vkCreateFence(device.device, &fenceInfo, nullptr, &fence), "fence");

    if (device.timestampPeriod > 0.0f) {
        auto queryInfo = vkStruct<VkQueryPoolCreateInfo>(VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO);
        queryInfo.queryType = VK_QUERY_TYPE_TIMESTAMP;
        queryInfo.queryCount = kTimestampQueries;
        check(device.vkCreateQueryPool(device.device, &queryInfo, nullptr, &timestampPool),
              "query pool");
    }

    skip_ = envValue("QUORVANE_MOTION_SKIP");
    refine_ = !envPresent("QUORVANE_MOTION_NO_REFINE");
    buildGraph();
    createDescriptorPool();
    for (size_t s = 0; s < kFrameSlots; ++s) {
        writeDescriptorSets(prePasses[s]);
        for (auto& list : interpPasses[s])
            writeDescriptorSets(list);
    }
    initialiseImages();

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

    if (envPresent("QUORVANE_MOTION_GPU_PROFILE") && timestampPool && !profilePool) {
        auto queryInfo = vkStruct<VkQueryPoolCreateInfo>(VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO);
        queryInfo.queryType = VK_QUERY_TYPE_TIMESTAMP;
        queryInfo.queryCount = kProfileQueries;
        check(device.vkCreateQueryPool(device.device, &queryInfo, nullptr, &profilePool),
              "profile query pool");
    }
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

void Context::checkFormats() const {
    auto features = [&](VkFormat f) {
        VkFormatProperties props{};
        device.vkGetPhysicalDeviceFormatProperties(device.physicalDevice, f, &props);
        return props.optimalTilingFeatures;
    };
    if ((features(format) & kImageFeatures) != kImageFeatures)
        throw std::runtime_error(device.gpuName + " can't use frame format " +
                                 std::to_string(static_cast<int>(format)) +
                                 " for frame generation");
    for (VkFormat f : kGraphFormats)
        if ((features(f) & kImageFeatures) != kImageFeatures)
            throw std::runtime_error(device.gpuName + " can't use format " +
                                     std::to_string(static_cast<int>(f)) + " as a storage image");
}

void Context::createUniformRing() {
    const uint64_t stride = uniformStride(device.minUniformAlignment);
    auto info = vkStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    info.size = kUniformSlots * stride;
    info.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    check(device.vkCreateBuffer(device.device, &info, nullptr, &uniformBuffer), "uniform buffer");
    VkMemoryRequirements req{};
    device.vkGetBufferMemoryRequirements(device.device, uniformBuffer, &req);
    auto alloc = vkStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex =
        device.findMemoryType(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                      VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    check(device.vkAllocateMemory(device.device, &alloc, nullptr, &uniformMemory),
          "uniform memory");
    check(device.vkBindBufferMemory(device.device, uniformBuffer, uniformMemory, 0),
          "bind uniform memory");
    check(device.vkMapMemory(device.device, uniformMemory, 0, VK_WHOLE_SIZE, 0, &uniformMapped),
          "map uniforms");
}

VkSemaphore Context::createTimeline() {
    auto exportInfo =
        vkStruct<VkExportSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_EXPORT_SEMAPHORE_CREATE_INFO);
    exportInfo.handleTypes = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT;
    auto type = vkStruct<VkSemaphoreTypeCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO,
                                                    options.exportable ? &exportInfo : nullptr);
    type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    type.initialValue = 0;
    auto info = vkStruct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &type);
    VkSemaphore semaphore = VK_NULL_HANDLE;
    check(device.vkCreateSemaphore(device.device, &info, nullptr, &semaphore),
          "timeline semaphore");
    return semaphore;
}

Image& Context::createIoImage(VkExtent2D extent, VkFormat imageFormat, bool exportable) {
    auto record = std::make_unique<Image>();
    Image& img = *record;
    img.width = extent.width;
    img.height = extent.height;
    img.format = imageFormat;
    img.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
    // Owned from the start, so a failure below still releases what exists.
    images.push_back(std::move(record));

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
    const uint32_t families[2] = {device.queueFamily, device.presentQueueFamily};
    if (device.canPresent && device.presentQueueFamily != device.queueFamily &&
        imageFormat == format) {
        info.sharingMode = VK_SHARING_MODE_CONCURRENT;
        info.queueFamilyIndexCount = 2;
        info.pQueueFamilyIndices = families;
    } else {
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    }
    check(device.vkCreateImage(device.device, &info, nullptr, &img.image), "image");

    VkMemoryRequirements req{};
    device.vkGetImageMemoryRequirements(device.device, img.image, &req);
    img.memoryTypeIndex =
        device.findMemoryType(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    img.allocationSize = req.size;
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
    check(device.vkAllocateMemory(device.device, &alloc, nullptr, &img.memory), "image memory");
    check(device.vkBindImageMemory(device.device, img.image, img.memory, 0), "bind image memory");

    auto view = vkStruct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    view.image = img.image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = imageFormat;
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    check(device.vkCreateImageView(device.device, &view, nullptr, &img.view), "image view");
    return img;
}

Image& Context::createImage(VkExtent2D extent, VkFormat imageFormat) {
    return createIoImage(extent, imageFormat, false);
}

uint64_t Context::addUniformSlot(float t) {
    const uint64_t stride = uniformStride(device.minUniformAlignment);
    const uint64_t offset = uniformSlots.size() * stride;
    if (offset + stride > kUniformSlots * stride) throw std::runtime_error("out of uniform slots");
    const PassUniforms block = passUniformsFor(options, t);
    std::memcpy(static_cast<char*>(uniformMapped) + offset, &block, sizeof block);
    uniformSlots.push_back({t, offset});
    return offset;
}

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
        countList(prePasses[s]);
        for (const auto& list : interpPasses[s])
            countList(list);
    }
    std::vector<VkDescriptorPoolSize> sizes;
    for (uint8_t kind = 0; kind < 4; ++kind)
        if (counts[kind])
            sizes.push_back({descriptorTypeFor(static_cast<BindingKind>(kind)), counts[kind]});
    auto info = vkStruct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    info.maxSets = passes;
    info.poolSizeCount = static_cast<uint32_t>(sizes.size());
    info.pPoolSizes = sizes.data();
    check(device.vkCreateDescriptorPool(device.device, &info, nullptr, &descriptorPool),
          "descriptor pool");
}

void Context::initialiseImages() {
    VkCommandBuffer cmd = device.beginOneShot(commandPool);
    std::vector<VkImageMemoryBarrier2> barriers;
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    for (const auto& img : images) {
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
    device.vkCmdPipelineBarrier2(cmd, &dependency);
    const VkClearColorValue zero{};
    for (const auto& img : images)
        device.vkCmdClearColorImage(cmd, img->image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &range);
    submitOneShot(cmd);
}

void Context::recordSlots() {
    const uint32_t g = static_cast<uint32_t>(options.generatedFrames);
    std::vector<VkCommandBuffer> buffers(kFrameSlots * (g + 1));
    auto alloc =
        vkStruct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    alloc.commandPool = commandPool;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = static_cast<uint32_t>(buffers.size());
    check(device.vkAllocateCommandBuffers(device.device, &alloc, buffers.data()),
          "command buffers");
    size_t next = 0;
    for (size_t s = 0; s < kFrameSlots; ++s) {
        prePass[s] = buffers[next++];
        interp[s].assign(buffers.begin() + static_cast<ptrdiff_t>(next),
                         buffers.begin() + static_cast<ptrdiff_t>(next + g));
        next += g;
    }

    // Begun without flags: each buffer is submitted again for every frame of its slot.
    auto begin = vkStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    for (uint32_t s = 0; s < kFrameSlots; ++s) {
        VkCommandBuffer cmd = prePass[s];
        device.vkBeginCommandBuffer(cmd, &begin);
        if (timestampPool) {
            device.vkCmdResetQueryPool(cmd, timestampPool, 2 * s, 2);
            device.vkCmdWriteTimestamp2(cmd, VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT, timestampPool,
                                        2 * s);
        }
        recordPasses(cmd, prePasses[s], s == 0 && profilePool);
        check(device.vkEndCommandBuffer(cmd), "record pre-pass");
        for (uint32_t k = 0; k < g; ++k) {
            cmd = interp[s][k];
            device.vkBeginCommandBuffer(cmd, &begin);
            recordPasses(cmd, interpPasses[s][k], s == 0 && k == 0 && profilePool);
            if (k + 1 == g && timestampPool)
                device.vkCmdWriteTimestamp2(cmd, VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT,
                                            timestampPool, 2 * s + 1);
            check(device.vkEndCommandBuffer(cmd), "record main pass");
        }
    }
}

bool Context::waitProgress(uint64_t value, uint64_t timeoutNs) noexcept {
    auto info = vkStruct<VkSemaphoreWaitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO);
    info.semaphoreCount = 1;
    info.pSemaphores = &progress;
    info.pValues = &value;
    return device.vkWaitSemaphores(device.device, &info, timeoutNs) == VK_SUCCESS;
}

void Context::signalTimeline(VkSemaphore semaphore, uint64_t value) noexcept {
    auto info = vkStruct<VkSemaphoreSignalInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO);
    info.semaphore = semaphore;
    info.value = value;
    device.vkSignalSemaphore(device.device, &info);
}

void Context::finishPendingWork() noexcept {
    // An upload that timed out finishes on its own; let it signal its value
    // before anything below signals progress from the host.
    finishPendingOneShot(kTeardownWaitNs);
    bool finished = true;
    if (progress && consumed && submitted > 0) {
        const uint32_t g = static_cast<uint32_t>(options.generatedFrames);
        const uint64_t target = submitted * (g + 1);
        finished = waitProgress(target, kTeardownWaitNs);
        // An uploader or consumer that stopped half way (a swapchain that went
        // away) leaves waits nobody will satisfy; release them from the host,
        // which is valid because no GPU work signals those values.
        for (int step = 0; !finished && step < kReleaseSteps; ++step) {
            uint64_t progressValue = 0;
            uint64_t consumedValue = 0;
            device.vkGetSemaphoreCounterValue(device.device, progress, &progressValue);
            device.vkGetSemaphoreCounterValue(device.device, consumed, &consumedValue);
            const Unblock release = unblockStep(progressValue, consumedValue, submitted, g);
            if (release.progress) signalTimeline(progress, *release.progress);
            if (release.consumed) signalTimeline(consumed, *release.consumed);
            finished = waitProgress(target, kReleaseStepWaitNs);
        }
    }
    // A read-back that timed out runs once the frames it waits for are done.
    if (finished && finishPendingOneShot(kTeardownWaitNs)) {
        std::lock_guard lock(device.queueMutex);
        device.vkQueueWaitIdle(device.queue);
    } else {
        std::fprintf(stderr,
                     "kestrelune: frame generation work did not finish; releasing the frame "
                     "context without waiting for it\n");
        // Host memory the GPU may still write into is left alone rather than freed.
        for (auto& buffer : pendingStaging_)
            static_cast<void>(buffer.release());
        pendingStaging_.clear();
    }
}

void Context::release() noexcept {
    if (!device.device) return;
    finishPendingWork();
    VkDevice d = device.device;
    if (timestampPool) device.vkDestroyQueryPool(d, timestampPool, nullptr);
    if (profilePool) device.vkDestroyQueryPool(d, profilePool, nullptr);
    if (fence) device.vkDestroyFence(d, fence, nullptr);
    if (commandPool) device.vkDestroyCommandPool(d, commandPool, nullptr);
    if (descriptorPool) device.vkDestroyDescriptorPool(d, descriptorPool, nullptr);
    if (progress) device.vkDestroySemaphore(d, progress, nullptr);
    if (consumed) device.vkDestroySemaphore(d, consumed, nullptr);
    if (uniformBuffer) device.vkDestroyBuffer(d, uniformBuffer, nullptr);
    if (uniformMemory) device.vkFreeMemory(d, uniformMemory, nullptr);
    timestampPool = profilePool = VK_NULL_HANDLE;
    fence = VK_NULL_HANDLE;
    commandPool = VK_NULL_HANDLE;
    descriptorPool = VK_NULL_HANDLE;
    progress = consumed = VK_NULL_HANDLE;
    uniformBuffer = VK_NULL_HANDLE;
    uniformMemory = VK_NULL_HANDLE;
    uniformMapped = nullptr;
    for (const auto& img : images) {
        if (img->view) device.vkDestroyImageView(d, img->view, nullptr);
        if (img->image) device.vkDestroyImage(d, img->image, nullptr);
        if (img->memory) device.vkFreeMemory(d, img->memory, nullptr);
    }
    images.clear();
    zeroImage = nullptr;
    outputs.clear();
    namedImages.clear();
}

}  // namespace quorvane::motion
