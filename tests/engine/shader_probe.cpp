/*
 * Runs one registered compute pipeline once on caller-supplied two-float images and returns what
 * it wrote to its output image. A single host-visible staging buffer holds the output region first
 * and then each input. Every image is an R32G32 float image: the output comes first, at index 0,
 * and input i is at index 1 + i. The descriptor set is filled by walking the pipeline's bindings.
 * One command buffer does the layout transition, the uploads, a barrier, the dispatch, another
 * barrier and the copy back, then is submitted under the device's queue mutex and waited on with a
 * fence. ProbeObjects owns every handle created along the way, so each early throw still releases
 * them.
 */
#include "tests/engine/shader_probe.h"

#include <cstring>
#include <mutex>
#include <stdexcept>

#include "engine/motion.h"
#include "engine/workgroup.h"

namespace quorvane::motion::test {

namespace {

// Turns any result other than VK_SUCCESS into an exception that names the failed step and carries
// the numeric result.
void ok(VkResult result, const char* what) {
    if (result != VK_SUCCESS)
        throw std::runtime_error(std::string("probe: ") + what + " failed (" +
                                 std::to_string(result) + ")");
}

template <typename T>
T record(VkStructureType type) {
    T value{};
    value.sType = type;
    return value;
}

// Owns what one probe run creates, so a failing check leaks nothing.
struct ProbeObjects {
    Device& device;
    // Images and views are pushed in the same order, so index i in both names the same image, and
    // index 0 is always the output.
    std::vector<VkImage> images;
    std::vector<VkImageView> views;
    // Holds every allocation, the device-local image memory and the host-visible staging memory
    // alike, and frees them last.
    std::vector<VkDeviceMemory> memories;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;

    explicit ProbeObjects(Device& d) : device(d) {}
    // Destroys in reverse of dependence. The command pool takes its command buffer with it and the
    // descriptor pool its set. Views go before their images, and memory is freed only after
    // everything bound to it. Freeing the still-mapped staging memory also unmaps it. Null handles
    // are skipped, so the destructor also works after a failure partway through.
    ~ProbeObjects() {
        VkDevice dev = device.device;
        if (fence) device.vkDestroyFence(dev, fence, nullptr);
        if (commandPool) device.vkDestroyCommandPool(dev, commandPool, nullptr);
        if (pool) device.vkDestroyDescriptorPool(dev, pool, nullptr);
        if (buffer) device.vkDestroyBuffer(dev, buffer, nullptr);
        for (VkImageView view : views)
            device.vkDestroyImageView(dev, view, nullptr);
        for (VkImage image : images)
            device.vkDestroyImage(dev, image, nullptr);
        for (VkDeviceMemory memory : memories)
            device.vkFreeMemory(dev, memory, nullptr);
    }

    // Records the allocation only after it succeeds, so the destructor never frees a null handle;
    // binding it is left to the caller.
    VkDeviceMemory allocate(VkMemoryRequirements needs, VkMemoryPropertyFlags flags) {
        auto info = record<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
        info.allocationSize = needs.size;
        info.memoryTypeIndex = device.findMemoryType(needs.memoryTypeBits, flags);
        VkDeviceMemory memory = VK_NULL_HANDLE;
        ok(device.vkAllocateMemory(device.device, &info, nullptr, &memory), "memory");
        memories.push_back(memory);
        return memory;
    }

    // Every probe image is R32G32 float, 8 bytes per texel to match ProbeImage's two floats. Each
    // one carries transfer, sampled and storage usage, so the same routine serves the output and
    // every input. Returns the new image's index in images and views.
    size_t image(uint32_t width, uint32_t height) {
        auto info = record<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
        info.imageType = VK_IMAGE_TYPE_2D;
        info.format = VK_FORMAT_R32G32_SFLOAT;
        info.extent = {width, height, 1};
        info.mipLevels = 1;
        info.arrayLayers = 1;
        info.samples = VK_SAMPLE_COUNT_1_BIT;
        info.tiling = VK_IMAGE_TILING_OPTIMAL;
        info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                     VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
        VkImage image = VK_NULL_HANDLE;
        ok(device.vkCreateImage(device.device, &info, nullptr, &image), "image");
        images.push_back(image);
        VkMemoryRequirements needs;
        device.vkGetImageMemoryRequirements(device.device, image, &needs);
        // Each image gets its own device-local allocation, bound at offset 0.
        ok(device.vkBindImageMemory(device.device, image,
                                    allocate(needs, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT), 0),
           "bind image");
        auto viewInfo = record<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
        viewInfo.image = image;
        viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
        viewInfo.format = VK_FORMAT_R32G32_SFLOAT;
        viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        VkImageView view = VK_NULL_HANDLE;
        ok(device.vkCreateImageView(device.device, &viewInfo, nullptr, &view), "view");
        views.push_back(view);
        return images.size() - 1;
    }
};

// Full barrier from every image's earlier writes to later reads and writes, at all stages, with
// the layout kept at GENERAL. runProbe places it between uploads and dispatch and between dispatch
// and readback, so each step sees the previous one's results.
void dependency(Device& device, VkCommandBuffer cmd, const std::vector<VkImage>& images) {
    std::vector<VkImageMemoryBarrier2> barriers;
    for (VkImage image : images) {
        auto b = record<VkImageMemoryBarrier2>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2);
        b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        b.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
        b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
        b.oldLayout = VK_IMAGE_LAYOUT_GENERAL;
        b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
        b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = image;
        b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        barriers.push_back(b);
    }
    auto info = record<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
    info.imageMemoryBarrierCount = static_cast<uint32_t>(barriers.size());
    info.pImageMemoryBarriers = barriers.data();
    device.vkCmdPipelineBarrier2(cmd, &info);
}

}  // namespace

ProbeImage runProbe(Device& device, const std::string& pipelineName,
                    const std::vector<ProbeImage>& inputs, uint32_t outputWidth,
                    uint32_t outputHeight) {
    // Only pipelines already registered on the device can be probed; an unknown name throws before
    // anything is created.
    const auto found = device.pipelines.find(pipelineName);
    if (found == device.pipelines.end()) throw std::runtime_error("probe: no " + pipelineName);
    const ComputePipeline& pipeline = found->second;
    // Declared before any Vulkan object, so every throw from here on releases what was already
    // made.
    ProbeObjects o(device);
    VkDevice dev = device.device;

    // One staging buffer holds every input and, afterwards, the output.
    size_t total = static_cast<size_t>(outputWidth) * outputHeight * 8;
    // Byte layout of the staging buffer: the output region first, at offset 0, then each input in
    // order. For a 4x2 output (64 bytes) and inputs of 8 and 2 floats, the offsets are 64 and 96
    // and the total is 104.
    std::vector<size_t> offsets;
    for (const ProbeImage& in : inputs) {
        offsets.push_back(total);
        // The size comes from the values vector, while the upload copy reads width x height
        // texels. The two agree only when values holds width x height x 2 floats.
        total += in.values.size() * 4;
    }
    auto bufferInfo = record<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    bufferInfo.size = total;
    bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    // The one buffer is the copy source for uploads and the copy destination for the readback.
    ok(device.vkCreateBuffer(dev, &bufferInfo, nullptr, &o.buffer), "buffer");
    VkMemoryRequirements needs;
    device.vkGetBufferMemoryRequirements(dev, o.buffer, &needs);
    // Host-visible and coherent, so the memcpy below needs no flush and the final read needs no
    // invalidate after the fence wait.
    VkDeviceMemory staging = o.allocate(
        needs, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    ok(device.vkBindBufferMemory(dev, o.buffer, staging, 0), "bind buffer");
    void* mapped = nullptr;
    // Stays mapped until ProbeObjects frees the memory; the result is read back through this same
    // pointer.
    ok(device.vkMapMemory(dev, staging, 0, VK_WHOLE_SIZE, 0, &mapped), "map");
    for (size_t i = 0; i < inputs.size(); ++i)
        std::memcpy(static_cast<char*>(mapped) + offsets[i], inputs[i].values.data(),
                    inputs[i].values.size() * 4);

    // The output is created first so it lands at index 0 and input i at index 1 + i. The
    // descriptor writes and upload copies both rely on this mapping.
    const size_t output = o.image(outputWidth, outputHeight);
    for (const ProbeImage& in : inputs)
        o.image(in.width, in.height);

    // One set holding at most 4 sampler, 16 sampled-image and 4 storage-image descriptors; maxSets
    // 1 matches the single set allocated below.
    VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_SAMPLER, 4},
                                    {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 16},
                                    {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 4}};
    auto poolInfo =
        record<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    poolInfo.maxSets = 1;
    poolInfo.poolSizeCount = 3;
    poolInfo.pPoolSizes = sizes;
    ok(device.vkCreateDescriptorPool(dev, &poolInfo, nullptr, &o.pool), "descriptor pool");
    auto setInfo =
        record<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    setInfo.descriptorPool = o.pool;
    setInfo.descriptorSetCount = 1;
    // The set takes the pipeline's own layout, so the writes below must name the bindings that
    // layout declares, which they take from pipeline.bindings.
    setInfo.pSetLayouts = &pipeline.setLayout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    ok(device.vkAllocateDescriptorSets(dev, &setInfo, &set), "descriptor set");

    // Sized once before the loop so the pImageInfo pointers taken into it stay valid until
    // vkUpdateDescriptorSets runs.
    std::vector<VkDescriptorImageInfo> imageInfos(pipeline.bindings.size());
    std::vector<VkWriteDescriptorSet> writes;
    // The nth sampled-image binding in pipeline order takes inputs[n]. Inputs left over are still
    // uploaded but never bound.
    size_t nextInput = 0;
    for (size_t i = 0; i < pipeline.bindings.size(); ++i) {
        auto write = record<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
        write.dstSet = set;
        write.dstBinding = static_cast<uint32_t>(pipeline.bindings[i].index);
        write.descriptorCount = 1;
        // GENERAL is the layout every image holds during the dispatch; for a sampler write only
        // the sampler field is used.
        imageInfos[i].imageLayout = VK_IMAGE_LAYOUT_GENERAL;
        switch (pipeline.bindings[i].kind) {
            case BindingKind::Sampler:
                write.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
                imageInfos[i].sampler = device.sampler;
                break;
            case BindingKind::SampledImage:
                if (nextInput >= inputs.size()) throw std::runtime_error("probe: too few inputs");
                write.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
                // Views start at 1 for inputs because view 0 is the output.
                imageInfos[i].imageView = o.views[1 + nextInput++];
                break;
            case BindingKind::StorageImage:
                write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
                // Every storage binding receives the output view.
                imageInfos[i].imageView = o.views[output];
                break;
            // Any other binding kind, such as a uniform, has no source in the probe, so the
            // pipeline is refused before recording.
            default:
                throw std::runtime_error("probe: pipelines with uniforms are not supported");
        }
        write.pImageInfo = &imageInfos[i];
        writes.push_back(write);
    }
    device.vkUpdateDescriptorSets(dev, static_cast<uint32_t>(writes.size()), writes.data(), 0,
                                  nullptr);

    auto commandPoolInfo =
        record<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    commandPoolInfo.queueFamilyIndex = device.queueFamily;
    ok(device.vkCreateCommandPool(dev, &commandPoolInfo, nullptr, &o.commandPool), "command pool");
    VkCommandBuffer cmd = device.beginOneShot(o.commandPool);

    // Undefined to general for all, then the uploads.
    {
        // Zero source stage and access together with the UNDEFINED old layout discard whatever the
        // fresh images held. All of them end in GENERAL, the layout every later copy, descriptor
        // and barrier names.
        std::vector<VkImageMemoryBarrier2> barriers;
        for (VkImage image : o.images) {
            auto b = record<VkImageMemoryBarrier2>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2);
            b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
            b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
            b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
            b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
            b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            b.image = image;
            b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            barriers.push_back(b);
        }
        auto info = record<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
        info.imageMemoryBarrierCount = static_cast<uint32_t>(barriers.size());
        info.pImageMemoryBarriers = barriers.data();
        device.vkCmdPipelineBarrier2(cmd, &info);
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
        // Zero row length and image height mean the buffer data is tightly packed to the image
        // extent; input i lands in image 1 + i.
        VkBufferImageCopy region{};
        region.bufferOffset = offsets[i];
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {inputs[i].width, inputs[i].height, 1};
        device.vkCmdCopyBufferToImage(cmd, o.buffer, o.images[1 + i], VK_IMAGE_LAYOUT_GENERAL, 1,
                                      &region);
    }
    // Makes the uploads visible to the shader's sampled reads.
    dependency(device, cmd, o.images);
    device.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.pipeline);
    device.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.layout, 0, 1, &set,
                                   0, nullptr);
    device.vkCmdDispatch(cmd, groupCount(outputWidth), groupCount(outputHeight), 1);
    // Makes the shader's storage writes to the output visible to the copy back.
    dependency(device, cmd, o.images);
    // Zero buffer offset: the output goes back into the region reserved at the front of the
    // staging buffer, leaving the input regions after it untouched.
    VkBufferImageCopy back{};
    back.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    back.imageExtent = {outputWidth, outputHeight, 1};
    device.vkCmdCopyImageToBuffer(cmd, o.images[output], VK_IMAGE_LAYOUT_GENERAL, o.buffer, 1,
                                  &back);
    ok(device.vkEndCommandBuffer(cmd), "end");

    auto fenceInfo = record<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    // Created with no flags, so unsignalled; the wait below returns only once this submit has
    // finished.
    ok(device.vkCreateFence(dev, &fenceInfo, nullptr, &o.fence), "fence");
    auto cmdInfo = record<VkCommandBufferSubmitInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO);
    cmdInfo.commandBuffer = cmd;
    auto submit = record<VkSubmitInfo2>(VK_STRUCTURE_TYPE_SUBMIT_INFO_2);
    submit.commandBufferInfoCount = 1;
    submit.pCommandBufferInfos = &cmdInfo;
    {
        // Vulkan requires external synchronisation of a queue, and this queue belongs to the
        // device, so the submit holds the device's queue mutex.
        std::lock_guard<std::mutex> lock(device.queueMutex);
        ok(device.vkQueueSubmit2(device.queue, 1, &submit, o.fence), "submit");
    }
    // Waits at most five seconds, since the timeout is in nanoseconds. A timeout or device loss
    // throws through ok before the result is read.
    ok(device.vkWaitForFences(dev, 1, &o.fence, VK_TRUE, 5'000'000'000ull), "wait");

    // Copies width x height x 2 floats, 8 bytes per texel, from offset 0 of the mapping, where the
    // readback wrote them.
    ProbeImage result{outputWidth, outputHeight, {}};
    result.values.resize(static_cast<size_t>(outputWidth) * outputHeight * 2);
    std::memcpy(result.values.data(), mapped, result.values.size() * 4);
    return result;
}

}  // namespace quorvane::motion::test
