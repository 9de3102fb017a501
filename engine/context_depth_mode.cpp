// The engine's per-frame depth mode, for a caller that learns a game's depth
// convention frame by frame.
#include <cstddef>
#include <cstring>

#include "engine/context.h"
#include "engine/frame_protocol.h"

namespace quorvane::motion {

void Context::setFrameDepthMode(uint64_t n, uint32_t mode) {
    // Earlier frames may still run on the GPU with their own slots' values:
    // only frame n's slots are written, and only once their last user is done.
    waitForFrameSlot(n);
    for (const uint64_t offset : uniformOffsets_[n % kFrameSlots]) {
        char* block = static_cast<char*>(uniformMapped_) + offset;
        std::memcpy(block + offsetof(PassUniforms, depthMode), &mode, sizeof mode);
    }
}

}  // namespace quorvane::motion
