// Plain records of a frame context: its options, images and uniform blocks.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>

namespace quorvane::motion {

struct ContextOptions {
    uint32_t width = 0;
    uint32_t height = 0;
    bool hdr = false;
    float flowScale = 1.0f;       // clamped to 0.25 ... 1.0
    int32_t generatedFrames = 1;  // G, 1 to 7
    bool exportable = false;      // frame images and timelines exportable as opaque fds
    uint32_t format = 0;          // VkFormat; 0: R16G16B16A16_SFLOAT with hdr, else R8G8B8A8_UNORM
    bool depth = false;
    bool reversedZ = false;
};

struct Image {
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    uint32_t width = 0;
    uint32_t height = 0;
    VkFormat format = VK_FORMAT_UNDEFINED;
    VkDeviceSize allocationSize = 0;  // what an importer must allocate
    uint32_t memoryTypeIndex = 0;
    uint32_t usage = 0;
};

// The 16-byte uniform block of the luma, still-region and interpolation passes.
struct PassUniforms {
    uint32_t hdr = 0;
    float t = 0.5f;
    uint32_t depthMode = 0;  // 0 none, 1 standard Z, 2 reversed Z
    float reserved = 0.0f;
};
static_assert(sizeof(PassUniforms) == 16);

struct UniformSlot {
    float t = 0.0f;
    uint64_t offset = 0;
};

struct NamedImage {
    std::string name;
    Image* image = nullptr;  // owned by the context
};

}  // namespace quorvane::motion
