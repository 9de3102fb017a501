// What the present hook knows of a swapchain's frame generator: a present
// and a statistics block. Generation on the game's GPU and on a second GPU
// both sit behind it, and the hook treats them alike.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>

namespace kestrelune::layer {

// Read once a second for the log and the status file. The pacing fields
// are copies of the generator's pacer and present timing, taken after each
// real frame is scheduled.
struct GeneratorStats {
    std::uint64_t realFrames = 0;
    std::uint64_t generatedShown = 0;  // presents that returned success or suboptimal
    double gameMs = 0.0;               // median game frame interval
    double refreshMs = 0.0;            // 0 keeps the pacing line silent
    double step = 0.0;                 // stays 0 in fixed mode
    double correction = 1.0;
    double displayJitterMs = 0.0;
    std::int32_t presentsWaiting = -1;  // -1 without present-timing feedback
};

class Generator {
public:
    virtual ~Generator() = default;

    // Presents the real frame (the request's first image index) after the
    // generated frames that belong before it, every present going through
    // `next`. Called with the queue's mutex held. May throw; a failure after
    // the game's semaphores were consumed throws a PresentFailure that says
    // how far it got. The hook then drops the generator and shows the frame
    // itself unless it was shown already.
    virtual VkResult present(VkQueue queue, std::uint32_t queueFamily, const VkPresentInfoKHR* info,
                             PFN_vkQueuePresentKHR next) = 0;

    // The generator's own block, read in place on the presenting thread.
    virtual const GeneratorStats& stats() const = 0;
};

}  // namespace kestrelune::layer
