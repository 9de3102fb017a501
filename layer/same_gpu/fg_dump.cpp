// The frame dump of the same-GPU generator: the two real frames the engine
// worked on and what it generated between them, as image files.
#include <stdexcept>
#include <string>

#include "layer/dump/dump_settings.h"
#include "layer/dump/frame_dump.h"
#include "layer/same_gpu/fg_swapchain.h"

namespace kestrelune::layer {

namespace {

constexpr std::uint32_t kDumpWaitSeconds = 5;

}  // namespace

void FgSwapchain::dumpImages(std::uint64_t n, std::uint32_t generated, const GameSlot& slot) {
    // The slot's fence follows the copy into the engine and the copies out of
    // it; the read-back itself waits for the engine's frame.
    if (slot.inUse && !waitForSlot(*gameDevice, slot, kDumpWaitSeconds))
        throw std::runtime_error("frame dump: the frame did not finish on the GPU");
    FrameDump files(dumpDirectoryNow(dumpDirectory), width, height);
    const auto& engineInputs = context->inputs();
    files.write("previous", context->readImage(engineInputs[(n + 1) & 1]), format);
    for (std::uint32_t i = 0; i < generated; ++i)
        files.write("generated-" + std::to_string(i), context->readImage(context->outputs()[i]),
                    format);
    files.write("current", context->readImage(engineInputs[n & 1]), format);
    // Its grey values are written as they are.
    if (depthEnabled && depthChoice.found)
        files.write("depth", context->readImage(context->depth()[n & 1]), VK_FORMAT_R8G8B8A8_UNORM);
    files.finish(n);
}

}  // namespace kestrelune::layer
