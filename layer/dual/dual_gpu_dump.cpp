// A dump of the host memory around one held frame, as PPM files.
#include <cstdio>

#include "layer/dual/dual_gpu_swapchain.h"
#include "layer/dump/ppm_writer.h"

namespace kestrelune::layer {

namespace {

constexpr std::uint64_t kFenceWaitNs = 1'000'000'000;

}  // namespace

void DualGpuSwapchain::dumpFrame(std::uint64_t m) {
    // The two real frames' copies into host memory must be done; the
    // generated frames were waited for before they were shown.
    const GameDevice& game = *gameDevice;
    for (const FrameSlot& slot : slots)
        if (slot.inFlight)
            game.vkWaitForFences(game.device, 1, &slot.copyFence, VK_TRUE, kFenceWaitNs);
    const std::size_t pixels = std::size_t{extent.width} * extent.height;
    const auto* base = static_cast<const std::uint8_t*>(frames->data);
    bool wrote = false;
    for (const DumpFile& file : dumpFiles(m, generatedFrames)) {
        const DumpPixels image = dumpPixels(format, base + file.slot * frames->slotStride, pixels);
        if (image.rgba8.empty()) continue;
        writePpm(dumpDirectory, file.name, image.rgba8, extent.width, extent.height, image.format);
        wrote = true;
    }
    if (wrote)
        std::fprintf(stderr, "kestrelune: dumped dual-GPU frame %llu to %s\n",
                     static_cast<unsigned long long>(m), dumpDirectory.c_str());
}

}  // namespace kestrelune::layer
