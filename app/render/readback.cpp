/*
 * Copies the offscreen renderer's finished image into a host-visible buffer and turns it into RGBA
 * bytes. readBackRgba creates a temporary buffer owned by HostBuffer, records one copy in the
 * renderer's single command buffer, submits it with the renderer's fence and waits. It then maps
 * the memory and swaps the channels with bgraToOpaqueRgba. It must run after renderFrame has
 * finished an offscreen frame, because the copy expects the image in TRANSFER_SRC_OPTIMAL, the
 * layout the offscreen render pass ends in.
 */
#include "app/render/readback.h"

#include <stdexcept>

#include "app/render/renderer_plan.h"
#include "common/vk_check.h"

namespace kestrelune::ui {

namespace {

// The read-back buffer and its memory, released however the read ends.
struct HostBuffer {
    VkDevice device;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    explicit HostBuffer(VkDevice d) : device(d) {}
    // The buffer is destroyed before its memory is freed, and null handles are skipped, so a throw
    // between creating the buffer and allocating the memory releases the buffer alone.
    ~HostBuffer() {
        if (buffer) vkDestroyBuffer(device, buffer, nullptr);
        if (memory) vkFreeMemory(device, memory, nullptr);
    }
    // With copying deleted, each handle has one owner and is released once.
    HostBuffer(const HostBuffer&) = delete;
    HostBuffer& operator=(const HostBuffer&) = delete;
};

}  // namespace

// Swaps bytes 0 and 2 of every four and forces the alpha byte; B, G, R, A = 10, 20, 30, 128
// becomes R, G, B, A = 30, 20, 10, 255.
void bgraToOpaqueRgba(const std::uint8_t* bgra, std::uint8_t* rgba, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i) {
        rgba[4 * i + 0] = bgra[4 * i + 2];
        rgba[4 * i + 1] = bgra[4 * i + 1];
        rgba[4 * i + 2] = bgra[4 * i + 0];
        rgba[4 * i + 3] = 255;
    }
}

std::vector<std::uint8_t> readBackRgba(Renderer& r) {
    // A window renderer never creates r.image, so the null handle marks it.
    if (r.image == VK_NULL_HANDLE)
        throw std::runtime_error("only the offscreen renderer can be read back");
    const auto width = static_cast<std::uint32_t>(r.width);
    const auto height = static_cast<std::uint32_t>(r.height);
    const std::uint64_t bytes = imageBytes(width, height);

    HostBuffer host(r.device);
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = bytes;
    info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    vkCheck(vkCreateBuffer(r.device, &info, nullptr, &host.buffer), "readback buffer");
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(r.device, host.buffer, &requirements);
    VkPhysicalDeviceMemoryProperties properties;
    vkGetPhysicalDeviceMemoryProperties(r.gpu, &properties);
    const std::optional<std::uint32_t> type = chooseMemoryType(
        properties, requirements.memoryTypeBits,
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (!type) throw std::runtime_error("no suitable memory type");
    VkMemoryAllocateInfo allocation{};
    allocation.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocation.allocationSize = requirements.size;
    allocation.memoryTypeIndex = *type;
    vkCheck(vkAllocateMemory(r.device, &allocation, nullptr, &host.memory), "readback memory");
    vkCheck(vkBindBufferMemory(r.device, host.buffer, host.memory, 0), "readback memory");

    // The renderer's own command buffer is reused, reset first; this works because renderOffscreen
    // waits for its submission before returning.
    checkVkResult(vkResetCommandBuffer(r.commandBuffer, 0));
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    checkVkResult(vkBeginCommandBuffer(r.commandBuffer, &begin));
    VkBufferImageCopy region{};
    // bufferRowLength and bufferImageHeight stay 0, so rows are packed tightly, four bytes per
    // pixel, top row first, which is the layout the returned vector keeps.
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {width, height, 1};
    vkCmdCopyImageToBuffer(r.commandBuffer, r.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           host.buffer, 1, &region);
    checkVkResult(vkEndCommandBuffer(r.commandBuffer));
    checkVkResult(vkResetFences(r.device, 1, &r.fence));
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &r.commandBuffer;
    vkCheck(vkQueueSubmit(r.queue, 1, &submit, r.fence), "submit readback");
    // Blocks with no timeout until the copy has finished, so the mapped bytes are complete.
    checkVkResult(vkWaitForFences(r.device, 1, &r.fence, VK_TRUE, UINT64_MAX));

    void* mapped = nullptr;
    checkVkResult(vkMapMemory(r.device, host.memory, 0, VK_WHOLE_SIZE, 0, &mapped));
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(bytes));
    bgraToOpaqueRgba(static_cast<const std::uint8_t*>(mapped), rgba.data(),
                     static_cast<std::size_t>(bytes / 4));
    vkUnmapMemory(r.device, host.memory);
    return rgba;
}

}  // namespace kestrelune::ui
