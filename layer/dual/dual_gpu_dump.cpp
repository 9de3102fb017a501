// A dump of the host memory around one held frame, as PPM files.
#include "layer/dual/dual_gpu_swapchain.h"
#include "layer/dump/dump_settings.h"
#include "layer/dump/frame_dump.h"

namespace kestrelune::layer {

namespace {

constexpr std::uint32_t kDumpWaitSeconds = 1;

}  // namespace

void DualGpuSwapchain::dumpFrame(std::uint64_t m) {
    // The two real frames' copies into host memory must be done; the
    // generated frames were waited for before they were shown.
    const GameDevice& game = *gameDevice;
    for (const CopyBackSlot& slot : slots)
        if (slot.inUse) waitForSlot(game, slot, kDumpWaitSeconds);
    const std::size_t pixels = std::size_t{extent.width} * extent.height;
    const auto* base = static_cast<const std::uint8_t*>(frames->data);
    FrameDump files(dumpDirectoryNow(dumpDirectory), extent.width, extent.height, "dual-GPU frame");
    bool attempted = false;
    for (const DumpFile& file : dumpFiles(m, generatedFrames)) {
        const DumpPixels image = dumpPixels(format, base + file.slot * frames->slotStride, pixels);
        if (image.rgba8.empty()) continue;
        files.write(file.name, image.rgba8, image.format);
        attempted = true;
    }
    // Half-float frames give no files and no line.
    if (attempted) files.finish(m);
}

}  // namespace kestrelune::layer
