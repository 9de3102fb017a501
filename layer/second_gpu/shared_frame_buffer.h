// One page-aligned host allocation through which two GPUs exchange frames:
// both import it as device memory and copy between it and their own images.
#pragma once

#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>

namespace kestrelune::layer {

// Where the frames sit in the allocation. Slot 0 holds the real frame with an
// even index, slot 1 the odd one, slot 2 + i generated frame i; each slot
// starts on an aligned boundary and holds one tightly packed frame.
struct SharedFrameLayout {
    uint64_t alignment = 0;
    uint64_t frameBytes = 0;
    uint64_t slotStride = 0;
    uint64_t totalBytes = 0;
};

SharedFrameLayout sharedFrameLayout(VkExtent2D extent, uint32_t generatedFrames,
                                    size_t minAlignment, size_t bytesPerPixel, size_t pageSize);

struct SharedFrameBuffer {
    // Throws std::runtime_error "out of memory for dual-GPU frames".
    SharedFrameBuffer(VkExtent2D extent, uint32_t generatedFrames, size_t minAlignment,
                      size_t bytesPerPixel);
    // Free only after both device-memory imports of `data` are freed.
    ~SharedFrameBuffer();
    SharedFrameBuffer(const SharedFrameBuffer&) = delete;
    SharedFrameBuffer& operator=(const SharedFrameBuffer&) = delete;

    void* data = nullptr;
    uint64_t frameBytes = 0;
    uint64_t slotStride = 0;
    uint64_t totalBytes = 0;
    VkExtent2D extent{};
};

}  // namespace kestrelune::layer
