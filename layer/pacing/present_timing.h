// The present-timing feedback of one swapchain a generator presents to: it
// asks the driver when each present reached the display and hands those
// times to the pacer. Apart from forwarding the game's own calls, nothing
// else in the layer calls the present-timing functions of the game's device.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>

#include "common/present_timing_decls.h"
#include "layer/game_device.h"
#include "layer/pacing/frame_pacer.h"

namespace kestrelune::layer {

struct PresentTiming {
    // Feedback is on when both the configuration and the device offer it
    // and the swapchain accepts a timing queue; it is never turned on later.
    PresentTiming(GameDevice& device, VkSwapchainKHR target, FramePacer& paced,
                  const PacerConfig& config);

    // Drains the reports that have come back into the pacer.
    void poll();

    // Presents `info` through `next`, asking for its display time and, when
    // `targetSeconds` is above 0, for that delay after the previous present.
    VkResult presentAt(VkQueue queue, PFN_vkQueuePresentKHR next, double targetSeconds,
                       VkPresentInfoKHR info);

    // Presents whose report has not come back, as the pacer takes them; -1
    // without feedback.
    std::int32_t presentsWaiting() const;

    GameDevice* gameDevice;
    VkSwapchainKHR swapchain;
    FramePacer* pacer;
    bool enabled = false;
    std::uint32_t stage = 0;
    std::uint64_t presentsIssued = 0;   // timed presents the driver accepted
    std::uint64_t timingsReceived = 0;  // reports drained
};

}  // namespace kestrelune::layer
