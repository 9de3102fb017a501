// The frame protocol between a context, its uploader and its consumer as
// values of the two timelines. These values are a contract with the layer:
// for real frame n with G generated frames per real frame,
//   progress n(G+1)+1        frame n's input (and depth) is written (uploader)
//   progress n(G+1)+2+k      generated frame k is finished, except the last requested
//   progress (n+1)(G+1)      everything of frame n is finished
//   consumed n+1             the consumer is done with frame n's generated images
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quorvane::motion {

constexpr uint64_t inputReadyValue(uint64_t n, uint32_t g) {
    return n * (g + 1) + 1;
}
constexpr uint64_t frameDoneValue(uint64_t n, uint32_t g) {
    return (n + 1) * (g + 1);
}
constexpr uint64_t generatedReadyValue(uint64_t n, uint32_t g, uint32_t k) {
    return n * (g + 1) + 2 + k;
}
constexpr uint64_t kFrameSlots = 6;

// A time between the earlier (0) and the later (1) real frame, clamped; NaN
// is taken as the middle of the interval.
float clampFrameTime(float t);

// Throws "frames must be submitted in order" and "more generated frames
// requested than the context has".
void checkSubmit(uint64_t n, uint64_t submitted, uint32_t count, uint32_t generatedFrames);

enum class Timeline { Progress, Consumed };

// One batch of a frame's submission: which command buffer runs, what it waits
// for (at the compute stage) and what it signals on progress (all commands).
struct FrameBatch {
    std::optional<uint32_t> interp;  // empty: the flow command buffer
    std::vector<std::pair<Timeline, uint64_t>> waits;
    std::optional<uint64_t> signal;
};

std::vector<FrameBatch> frameBatches(uint64_t n, uint32_t count, uint32_t generatedFrames);

}  // namespace quorvane::motion
