/*
 * Turns memory and timeline payloads that another Vulkan device exported as opaque file
 * descriptors into objects of the game's device. Images are created with the engine image's
 * format, extent and usage and bound to a dedicated allocation with the engine's size and memory
 * type, so the import matches the exporting allocation. Each failure path destroys what it made
 * and closes the descriptor exactly once.
 */
#include "layer/same_gpu/imported_image.h"

#include <unistd.h>

#include "engine/vk_struct.h"
#include "engine/vulkan_error.h"

namespace kestrelune::layer {

using quorvane::motion::vkStruct;
using quorvane::motion::VulkanError;

namespace {

// Used only while the descriptor is still ours. Closing it here means a failed import leaks no
// descriptor.
[[noreturn]] void failImport(int fd, VkResult result, const char* step) {
    ::close(fd);
    throw VulkanError(result, step);
}

}  // namespace

ImportedImage importImage(const GameDevice& game, const quorvane::motion::Image& engineImage,
                          int fd) {
    // The opaque-fd external info has to be on the image at creation for memory imported that way
    // to be bound to it.
    auto external = vkStruct<VkExternalMemoryImageCreateInfo>(
        VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO);
    external.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
    auto info = vkStruct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO, &external);
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = engineImage.format;
    info.extent = {engineImage.width, engineImage.height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = engineImage.usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    ImportedImage imported;
    VkResult result = game.vkCreateImage(game.device, &info, nullptr, &imported.image);
    if (result != VK_SUCCESS) failImport(fd, result, "import image");

    auto dedicated =
        vkStruct<VkMemoryDedicatedAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO);
    dedicated.image = imported.image;
    auto import =
        vkStruct<VkImportMemoryFdInfoKHR>(VK_STRUCTURE_TYPE_IMPORT_MEMORY_FD_INFO_KHR, &dedicated);
    import.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
    import.fd = fd;
    auto allocation =
        vkStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, &import);
    // Size and type come from the engine's allocation, not from this image's requirements. Vulkan
    // requires an opaque-fd import to match the exported allocation in both.
    allocation.allocationSize = engineImage.allocationSize;
    allocation.memoryTypeIndex = engineImage.memoryTypeIndex;
    result = game.vkAllocateMemory(game.device, &allocation, nullptr, &imported.memory);
    if (result != VK_SUCCESS) {
        // The image goes before the descriptor is closed, so nothing of this import is left.
        game.vkDestroyImage(game.device, imported.image, nullptr);
        failImport(fd, result, "import image memory");
    }

    result = game.vkBindImageMemory(game.device, imported.image, imported.memory, 0);
    if (result != VK_SUCCESS) {
        // The descriptor belongs to the memory now; freeing it closes it.
        releaseImported(game, imported);
        throw VulkanError(result, "bind imported memory");
    }
    return imported;
}

VkSemaphore importTimelineSemaphore(const GameDevice& game, int fd) {
    auto type = vkStruct<VkSemaphoreTypeCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO);
    type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    auto info = vkStruct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &type);
    VkSemaphore semaphore = VK_NULL_HANDLE;
    VkResult result = game.vkCreateSemaphore(game.device, &info, nullptr, &semaphore);
    if (result != VK_SUCCESS) failImport(fd, result, "timeline semaphore");

    // Without the import entry point the result stays extension-not-present, which the check below
    // turns into the same cleanup and throw.
    result = VK_ERROR_EXTENSION_NOT_PRESENT;
    if (game.vkImportSemaphoreFdKHR) {
        auto import =
            vkStruct<VkImportSemaphoreFdInfoKHR>(VK_STRUCTURE_TYPE_IMPORT_SEMAPHORE_FD_INFO_KHR);
        import.semaphore = semaphore;
        import.handleType = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT;
        import.fd = fd;
        result = game.vkImportSemaphoreFdKHR(game.device, &import);
    }
    if (result != VK_SUCCESS) {
        game.vkDestroySemaphore(game.device, semaphore, nullptr);
        failImport(fd, result, "import timeline semaphore");
    }
    return semaphore;
}

// Each handle is freed only when set and the struct is then cleared, so a second call does
// nothing.
void releaseImported(const GameDevice& game, ImportedImage& imported) {
    if (imported.image) game.vkDestroyImage(game.device, imported.image, nullptr);
    if (imported.memory) game.vkFreeMemory(game.device, imported.memory, nullptr);
    imported = {};
}

}  // namespace kestrelune::layer
