/*
 * Sizes and allocates the host block that two GPUs share for frames. sharedFrameLayout derives the
 * slot sizes from the extent, the pixel size and the alignments, and the constructor allocates
 * that many aligned bytes and keeps the sizes for callers.
 */
#include "layer/second_gpu/shared_frame_buffer.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace kestrelune::layer {

SharedFrameLayout sharedFrameLayout(VkExtent2D extent, uint32_t generatedFrames,
                                    size_t minAlignment, size_t bytesPerPixel, size_t pageSize) {
    SharedFrameLayout layout;
    // Both GPUs import the same pointer, so every slot must meet the larger of
    // their import alignments as well as the page size.
    layout.alignment = std::max<uint64_t>({pageSize, minAlignment, 256});
    layout.frameBytes = uint64_t{extent.width} * extent.height * bytesPerPixel;
    // Rounds up to a whole alignment: a 100x100 frame at 4 bytes is 40,000 bytes, which becomes 10
    // * 4096 = 40,960 with a 4096 alignment.
    layout.slotStride =
        (layout.frameBytes + layout.alignment - 1) / layout.alignment * layout.alignment;
    const uint32_t slots = generatedFrames + 2u;
    layout.totalBytes = uint64_t{slots} * layout.slotStride;
    return layout;
}

SharedFrameBuffer::SharedFrameBuffer(VkExtent2D frameExtent, uint32_t generatedFrames,
                                     size_t minAlignment, size_t bytesPerPixel) {
    // sysconf returns -1 when the page size is unknown, and then 4096 is used.
    const long page = sysconf(_SC_PAGESIZE);
    const SharedFrameLayout layout = sharedFrameLayout(
        frameExtent, generatedFrames, minAlignment, bytesPerPixel, page > 0 ? size_t(page) : 4096);
    // A zero width, height or pixel size gives zero bytes, which skips the allocation and reaches
    // the throw. totalBytes is always a multiple of the alignment, as aligned_alloc requires.
    data = layout.totalBytes ? std::aligned_alloc(layout.alignment, layout.totalBytes) : nullptr;
    if (!data) throw std::runtime_error("out of memory for dual-GPU frames");
    frameBytes = layout.frameBytes;
    slotStride = layout.slotStride;
    totalBytes = layout.totalBytes;
    extent = frameExtent;
}

SharedFrameBuffer::~SharedFrameBuffer() {
    std::free(data);
}

}  // namespace kestrelune::layer
