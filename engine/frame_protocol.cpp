/*
 * Implements the frame protocol helpers. They clamp a frame time, reject out-of-order or oversized
 * submits, and turn one frame into queue batches with their timeline waits and signals.
 */
#include "engine/frame_protocol.h"

#include <cmath>
#include <stdexcept>

namespace quorvane::motion {

float clampFrameTime(float t) {
    if (std::isnan(t)) return 0.5f;
    if (t < 0.0f) return 0.0f;
    if (t > 1.0f) return 1.0f;
    return t;
}

void checkSubmit(uint64_t n, uint64_t submitted, uint32_t count, uint32_t generatedFrames) {
    if (n != submitted) throw std::runtime_error("frames must be submitted in order");
    if (count > generatedFrames)
        throw std::runtime_error("more generated frames requested than the context has");
}

std::vector<FrameBatch> frameBatches(uint64_t n, uint32_t count, uint32_t g) {
    std::vector<FrameBatch> batches;
    FrameBatch flow;
    flow.waits.push_back({Timeline::Progress, inputReadyValue(n, g)});
    // With no generated frames, the flow batch itself marks the frame done; for n=3, g=2, count=0
    // there is a single batch that waits for progress 10 and signals 12.
    if (count == 0) flow.signal = frameDoneValue(n, g);
    batches.push_back(flow);
    for (uint32_t k = 0; k < count; ++k) {
        FrameBatch interp;
        interp.interp = k;
        // Only the first interpolation waits, for consumed to reach n. With n=3, g=2, count=2,
        // batch k=0 signals 11 and batch k=1 signals 12. When count is below g, the last batch
        // signals frameDone and skips its own generatedReady value.
        if (k == 0) interp.waits.push_back({Timeline::Consumed, n});
        interp.signal = k + 1 == count ? frameDoneValue(n, g) : generatedReadyValue(n, g, k);
        batches.push_back(interp);
    }
    return batches;
}

}  // namespace quorvane::motion
