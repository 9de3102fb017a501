/*
 * Moves frames from a host-memory buffer into the engine's input images, on the engine's own
 * device. The constructor checks host-pointer import support and that the shared buffer's extent
 * and frame size match the context. build then imports the buffer and makes a timeline, a command
 * pool and a ring of command buffers with fences, and any failure runs destroy. Each upload takes
 * the next ring slot through acquireSlot and records a copy into the input picked by frame parity.
 * It then submits through submit, ordered on the context's progress timeline.
 */
#include "layer/second_gpu/bridge.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>

#include "engine/vk_struct.h"
#include "engine/vulkan_error.h"

namespace kestrelune::layer {

using quorvane::motion::check;
using quorvane::motion::vkStruct;

namespace {

// Any format other than 16-bit float RGBA counts as four bytes per pixel.
uint64_t bytesPerPixel(VkFormat format) {
    return format == VK_FORMAT_R16G16B16A16_SFLOAT ? 8 : 4;
}

}  // namespace

// One sync2 memory barrier over all resources. It serves both the host-to-transfer and the
// transfer-to-everything dependencies around an upload.
void recordGlobalBarrier(quorvane::motion::Device& device, VkCommandBuffer cmd,
                         VkPipelineStageFlags2 srcStages, VkAccessFlags2 srcAccess,
                         VkPipelineStageFlags2 dstStages, VkAccessFlags2 dstAccess) {
    auto barrier = vkStruct<VkMemoryBarrier2>(VK_STRUCTURE_TYPE_MEMORY_BARRIER_2);
    barrier.srcStageMask = srcStages;
    barrier.srcAccessMask = srcAccess;
    barrier.dstStageMask = dstStages;
    barrier.dstAccessMask = dstAccess;
    auto dependency = vkStruct<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
    dependency.memoryBarrierCount = 1;
    dependency.pMemoryBarriers = &barrier;
    device.vkCmdPipelineBarrier2(cmd, &dependency);
}

Bridge::Bridge(quorvane::motion::Device& engineDevice, quorvane::motion::Context& engineContext,
               SharedFrameBuffer& sharedFrames)
    : device(&engineDevice), context(&engineContext), frames(&sharedFrames) {
    if (!device->hostMemoryImport || !device->vkGetMemoryHostPointerPropertiesEXT)
        throw std::runtime_error(device->gpuName + " can't import host memory");
    // Uploads copy the buffer's extent into the context's inputs: a larger
    // frame would be written past the images.
    const VkExtent2D extent = frames->extent;
    // Example: a 1920x1080 buffer for a four-byte format must have frameBytes = 1920*1080*4 =
    // 8,294,400. Width is widened to 64 bits before multiplying, so large extents cannot overflow.
    const bool sameExtent =
        extent.width == context->options().width && extent.height == context->options().height;
    if (!sameExtent || uint64_t{extent.width} * extent.height * bytesPerPixel(context->format()) !=
                           frames->frameBytes)
        throw std::runtime_error("shared frame size doesn't match the frame format");
    // A constructor that throws never runs the destructor, so destroy here frees whatever handles
    // build set before failing.
    try {
        build();
    } catch (...) {
        destroy();
        throw;
    }
}

Bridge::~Bridge() {
    destroy();
}

void Bridge::build() {
    VkDevice vk = device->device;

    auto external = vkStruct<VkExternalMemoryBufferCreateInfo>(
        VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO);
    external.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
    auto bufferInfo = vkStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, &external);
    // The buffer spans the whole shared area, so each frame slot in it is reached by a byte
    // offset.
    bufferInfo.size = frames->totalBytes;
    bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    check(device->vkCreateBuffer(vk, &bufferInfo, nullptr, &hostBuffer), "host buffer");

    auto pointerProperties = vkStruct<VkMemoryHostPointerPropertiesEXT>(
        VK_STRUCTURE_TYPE_MEMORY_HOST_POINTER_PROPERTIES_EXT);
    // The driver reports which memory types can hold this host pointer; only types the buffer also
    // allows are usable.
    check(device->vkGetMemoryHostPointerPropertiesEXT(
              vk, VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT, frames->data,
              &pointerProperties),
          "host pointer properties");

    VkMemoryRequirements requirements{};
    device->vkGetBufferMemoryRequirements(vk, hostBuffer, &requirements);
    const uint32_t allowed = requirements.memoryTypeBits & pointerProperties.memoryTypeBits;
    if (!allowed)
        throw std::runtime_error(device->gpuName + ": no memory type for the shared frames");
    uint32_t memoryType = 0;
    // A host-visible coherent type is preferred. When findMemoryType finds none it throws, and
    // then any allowed type is taken.
    try {
        memoryType = device->findMemoryType(
            allowed, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    } catch (const std::runtime_error&) {
        memoryType = device->findMemoryType(allowed, 0);
    }

    auto import = vkStruct<VkImportMemoryHostPointerInfoEXT>(
        VK_STRUCTURE_TYPE_IMPORT_MEMORY_HOST_POINTER_INFO_EXT);
    import.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
    import.pHostPointer = frames->data;
    auto allocInfo =
        vkStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, &import);
    allocInfo.allocationSize = frames->totalBytes;
    allocInfo.memoryTypeIndex = memoryType;
    // The host pages themselves back the buffer, so copies read whatever the host last wrote
    // there.
    check(device->vkAllocateMemory(vk, &allocInfo, nullptr, &hostMemory), "import host memory");
    check(device->vkBindBufferMemory(vk, hostBuffer, hostMemory, 0), "bind host memory");

    auto timelineType =
        vkStruct<VkSemaphoreTypeCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO);
    timelineType.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    timelineType.initialValue = 0;
    auto semaphoreInfo =
        vkStruct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &timelineType);
    check(device->vkCreateSemaphore(vk, &semaphoreInfo, nullptr, &timeline), "bridge timeline");

    auto poolInfo = vkStruct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    // Per-buffer reset lets acquireSlot begin one ring buffer again without resetting the pool,
    // since beginning it resets it implicitly.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = device->queueFamily;
    check(device->vkCreateCommandPool(vk, &poolInfo, nullptr, &commandPool), "bridge command pool");
    auto bufferAlloc =
        vkStruct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    bufferAlloc.commandPool = commandPool;
    bufferAlloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    bufferAlloc.commandBufferCount = kRingSize;
    check(device->vkAllocateCommandBuffers(vk, &bufferAlloc, commandBuffers.data()),
          "bridge command buffers");

    // Fences start unsignalled. inFlight, not the fence state, tells acquireSlot whether a slot
    // has a submission to wait for.
    auto fenceInfo = vkStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    for (VkFence& fence : fences)
        check(device->vkCreateFence(vk, &fenceInfo, nullptr, &fence), "bridge fence");
}

void Bridge::destroy() {
    const bool anything = hostBuffer || hostMemory || timeline || commandPool ||
                          std::any_of(fences.begin(), fences.end(),
                                      [](VkFence fence) { return fence != VK_NULL_HANDLE; });
    // Returns early when nothing was made, so a repeated destroy or an empty failed build costs no
    // queue wait.
    if (!device || !anything) return;
    VkDevice vk = device->device;
    {
        // The queue is shared under queueMutex. Waiting it idle ensures no submitted upload still
        // uses the buffer, fences or command buffers destroyed below.
        std::lock_guard<std::mutex> lock(device->queueMutex);
        device->vkQueueWaitIdle(device->queue);
    }
    for (VkFence& fence : fences) {
        if (fence) device->vkDestroyFence(vk, fence, nullptr);
        fence = VK_NULL_HANDLE;
    }
    if (commandPool) device->vkDestroyCommandPool(vk, commandPool, nullptr);
    commandPool = VK_NULL_HANDLE;
    commandBuffers.fill(VK_NULL_HANDLE);
    inFlight.fill(false);
    if (timeline) device->vkDestroySemaphore(vk, timeline, nullptr);
    timeline = VK_NULL_HANDLE;
    if (hostBuffer) device->vkDestroyBuffer(vk, hostBuffer, nullptr);
    hostBuffer = VK_NULL_HANDLE;
    if (hostMemory) device->vkFreeMemory(vk, hostMemory, nullptr);
    hostMemory = VK_NULL_HANDLE;
}

// Slots are taken round-robin from the next counter: 0, 1, up to kRingSize - 1, then 0 again. A
// slot coming round with a submission waits up to kFenceWaitNs for its fence and resets it, and a
// timeout throws through check. Recording then starts fresh in that slot's buffer.
VkCommandBuffer Bridge::acquireSlot() {
    const uint64_t slot = next % kRingSize;
    next += 1;
    VkDevice vk = device->device;
    if (inFlight[slot]) {
        check(device->vkWaitForFences(vk, 1, &fences[slot], VK_TRUE, kFenceWaitNs),
              "bridge fence wait");
        check(device->vkResetFences(vk, 1, &fences[slot]), "bridge fence wait");
    }
    inFlight[slot] = true;
    auto begin = vkStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    check(device->vkBeginCommandBuffer(commandBuffers[slot], &begin), "bridge record");
    return commandBuffers[slot];
}

void Bridge::submit(VkCommandBuffer cmd, VkSemaphore waitSemaphore, uint64_t waitValue,
                    VkSemaphore signalSemaphore, uint64_t signalValue,
                    VkSemaphore extraWaitSemaphore, uint64_t extraWaitValue) {
    check(device->vkEndCommandBuffer(cmd), "bridge record");
    // The slot, and with it the fence this submission signals, is found from the command buffer
    // itself, so cmd must be one that acquireSlot returned.
    const auto found = std::find(commandBuffers.begin(), commandBuffers.end(), cmd);
    if (!cmd || found == commandBuffers.end())
        throw std::logic_error("bridge submit: the command buffer is not from the bridge's ring");
    const size_t slot = size_t(found - commandBuffers.begin());

    VkSemaphoreSubmitInfo waits[2];
    uint32_t waitCount = 0;
    // Either wait may be absent: null semaphores are skipped, so waits holds zero, one or two
    // entries.
    for (const auto& [semaphore, value] :
         {std::pair{waitSemaphore, waitValue}, std::pair{extraWaitSemaphore, extraWaitValue}}) {
        if (!semaphore) continue;
        waits[waitCount] = vkStruct<VkSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO);
        waits[waitCount].semaphore = semaphore;
        waits[waitCount].value = value;
        waits[waitCount].stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        ++waitCount;
    }
    auto commandInfo =
        vkStruct<VkCommandBufferSubmitInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO);
    commandInfo.commandBuffer = cmd;
    auto signal = vkStruct<VkSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO);
    signal.semaphore = signalSemaphore;
    signal.value = signalValue;
    signal.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    auto submitInfo = vkStruct<VkSubmitInfo2>(VK_STRUCTURE_TYPE_SUBMIT_INFO_2);
    submitInfo.waitSemaphoreInfoCount = waitCount;
    submitInfo.pWaitSemaphoreInfos = waits;
    submitInfo.commandBufferInfoCount = 1;
    submitInfo.pCommandBufferInfos = &commandInfo;
    submitInfo.signalSemaphoreInfoCount = 1;
    submitInfo.pSignalSemaphoreInfos = &signal;

    // Held only for the queue call, the same lock destroy takes before waiting the queue idle.
    std::lock_guard<std::mutex> lock(device->queueMutex);
    check(device->vkQueueSubmit2(device->queue, 1, &submitInfo, fences[slot]), "bridge submit");
}

void Bridge::upload(uint64_t frameIndex, VkSemaphore extraWaitSemaphore, uint64_t extraWaitValue) {
    const uint64_t generated = uint64_t(context->options().generatedFrames);
    // Even frames read buffer slot 0 into input 0, odd frames slot 1 into input 1. For example,
    // frame 5 copies from byte offset slotStride into inputs()[1].
    const uint64_t parity = frameIndex & 1;
    VkCommandBuffer cmd = acquireSlot();

    // Makes the host's writes to the shared pages, and earlier GPU writes, visible to the copy.
    recordGlobalBarrier(
        *device, cmd, VK_PIPELINE_STAGE_2_HOST_BIT | VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
        VK_ACCESS_2_HOST_WRITE_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_2_TRANSFER_BIT,
        VK_ACCESS_2_TRANSFER_READ_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT);
    VkBufferImageCopy region{};
    region.bufferOffset = parity * frames->slotStride;
    region.imageSubresource.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    region.imageSubresource.layerCount = 1;
    region.imageExtent = {frames->extent.width, frames->extent.height, 1};
    device->vkCmdCopyBufferToImage(cmd, hostBuffer, context->inputs()[parity].image,
                                   VK_IMAGE_LAYOUT_GENERAL, 1, &region);
    // Makes the copied input visible to whatever engine work follows on the queue.
    recordGlobalBarrier(*device, cmd, VK_PIPELINE_STAGE_2_TRANSFER_BIT,
                        VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
                        VK_ACCESS_2_MEMORY_READ_BIT);

    // Waiting for all of frame n - 1 is what frees this parity's input, last
    // read for frame n - 2.
    const VkSemaphore progress = context->progress();
    // Progress values are spaced generated + 1 per frame. With 2 generated frames, frame 3 waits
    // for 9 and its upload signals 10. Frame 0 waits for nothing and signals 1.
    submit(cmd, frameIndex > 0 ? progress : VK_NULL_HANDLE, frameIndex * (generated + 1), progress,
           frameIndex * (generated + 1) + 1, extraWaitSemaphore, extraWaitValue);
}

}  // namespace kestrelune::layer
