// Where the real and generated frames sit in the host allocation both GPUs
// import: every slot must start on an alignment that both imports accept.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "layer/second_gpu/shared_frame_buffer.h"

namespace kestrelune::layer {
namespace {

struct LayoutCase {
    const char* name;
    VkExtent2D extent;
    uint32_t generated;
    size_t minAlignment;
    size_t bytesPerPixel;
    size_t pageSize;
    uint64_t alignment;
    uint64_t frameBytes;
    uint64_t slotStride;
    uint64_t totalBytes;
};

TEST(SharedFrameLayout, SlotsAreAlignedForBothImports) {
    constexpr uint32_t kWrapping = std::numeric_limits<uint32_t>::max() - 1;
    const LayoutCase cases[] = {
        {"full HD, dual-GPU minimum",
         {1920, 1080},
         3,
         65536,
         4,
         4096,
         65536,
         8'294'400,
         8'323'072,
         41'615'360},
        {"small minimum takes the page",
         {1920, 1080},
         3,
         64,
         4,
         4096,
         4096,
         8'294'400,
         8'294'400,
         41'472'000},
        {"minimum between 256 and the page", {100, 10}, 1, 1024, 4, 4096, 4096, 4000, 4096, 12288},
        {"never below 256", {10, 10}, 1, 0, 4, 64, 256, 400, 512, 1536},
        {"half-float frames", {100, 10}, 1, 0, 8, 4096, 4096, 8000, 8192, 24576},
        {"frame already aligned", {64, 64}, 7, 4096, 4, 4096, 4096, 16384, 16384, 147456},
        {"slot count wraps in 32 bits", {64, 64}, kWrapping, 4096, 4, 4096, 4096, 16384, 16384, 0},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SharedFrameLayout layout =
            sharedFrameLayout(c.extent, c.generated, c.minAlignment, c.bytesPerPixel, c.pageSize);
        EXPECT_EQ(layout.alignment, c.alignment);
        EXPECT_EQ(layout.frameBytes, c.frameBytes);
        EXPECT_EQ(layout.slotStride, c.slotStride);
        EXPECT_EQ(layout.totalBytes, c.totalBytes);
    }
}

TEST(SharedFrameBuffer, AllocatesTheLayoutOnItsAlignment) {
    const SharedFrameBuffer frames({1920, 1080}, 3, 65536, 4);
    const SharedFrameLayout layout =
        sharedFrameLayout({1920, 1080}, 3, 65536, 4, size_t(sysconf(_SC_PAGESIZE)));
    ASSERT_NE(frames.data, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(frames.data) % layout.alignment, 0u);
    EXPECT_EQ(frames.frameBytes, layout.frameBytes);
    EXPECT_EQ(frames.slotStride, layout.slotStride);
    EXPECT_EQ(frames.totalBytes, layout.totalBytes);
    EXPECT_EQ(frames.extent.width, 1920u);
    EXPECT_EQ(frames.extent.height, 1080u);
    // Every byte of the last slot belongs to the allocation.
    static_cast<volatile uint8_t*>(frames.data)[frames.totalBytes - 1] = 1;
}

TEST(SharedFrameBuffer, AnAllocationThatCannotBeMadeIsReported) {
    auto expectRefusal = [](VkExtent2D extent, uint32_t generated, size_t bytesPerPixel) {
        try {
            SharedFrameBuffer frames(extent, generated, 65536, bytesPerPixel);
            ADD_FAILURE() << "allocated " << frames.totalBytes << " bytes";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "out of memory for dual-GPU frames");
        }
    };
    // A slot count that wraps to 0 leaves nothing to allocate.
    expectRefusal({64, 64}, std::numeric_limits<uint32_t>::max() - 1, 4);
#if !defined(__SANITIZE_ADDRESS__)
    // Hundreds of terabytes: more than the address space, whatever the
    // kernel's overcommit policy. The address sanitizer aborts on such a
    // request instead of returning null.
    expectRefusal({65535, 65535}, 10000, 8);
#endif
}

}  // namespace
}  // namespace kestrelune::layer
