// The present hook's decisions, kept apart from its Vulkan calls and locks:
// what the game is told, when a swapchain's frame-rate window closes, which
// failing results are logged, and how a frame is still shown after the
// upscaler or the frame generator failed part-way through a present.
#pragma once

#include <vulkan/vulkan_core.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>

#include "layer/swapchain_objects.h"

namespace kestrelune::layer {

// What the game gets for a frame the next layer (or a generator) presented.
// A hook change seen by this present, or a swapchain made under settings a
// later hook change replaced, turns success into out-of-date so the game
// rebuilds its swapchain with the state in force; errors stay as they are.
VkResult presentAnswer(VkResult presented, bool changed, bool staleSwapchain);

// What the game gets for a present of a swapchain shown on the frame
// generation GPU. A frame that was queued is still answered out-of-date
// while the process is unhooked, so the game soon gives that swapchain up.
VkResult remotePresentAnswer(VkResult presented, bool queued, bool changed, bool active,
                             bool staleSwapchain);

// The frame rates of a one-second window that just closed.
struct WindowRates {
    double gameFps = 0.0;
    double shownFps = 0.0;  // the game's frames plus the generated ones shown
};

// Counts one present into the swapchain's window at `nowNs` (steady clock).
// The window closes at the first present at least one second after it
// began, counting that present: the rates come back and a new window starts
// at `nowNs`. `generatedShown` is the generator's (or remote swapchain's)
// running count of generated frames shown; without one, shown = game.
std::optional<WindowRates> countPresent(SwapchainStats& stats, std::int64_t nowNs,
                                        std::optional<std::uint64_t> generatedShown);

// Failing present results logged per process, so a game that keeps getting
// out-of-date cannot flood the log.
inline constexpr std::int32_t kResultLinesLogged = 20;

// Whether this present's result earns a log line: only failing results (all
// but VK_SUCCESS) while the log is on, and only the first kResultLinesLogged
// of them; `counter` counts them up to the cap.
bool takeResultLine(VkResult result, bool logOn, std::atomic<std::int32_t>& counter);

// How the frame is still shown after a per-frame path threw.
enum class Fallback {
    // The game's semaphores are untouched: present what the failed path got.
    presentAsGiven,
    // A submission already waited on the semaphores: once the queue is idle
    // the frame is complete, and the present must not wait on them again.
    presentWithoutWaits,
    // The real frame reached the next layer already; presenting it again
    // would show it twice.
    alreadyPresented,
};

struct FallbackPlan {
    Fallback action = Fallback::presentAsGiven;
    VkResult result = VK_SUCCESS;  // the game's answer for alreadyPresented
};

// After the frame generator threw. Only a PresentFailure says how far it
// got; any other exception left the semaphores alone.
FallbackPlan generatorFallback(const std::exception& failure);

// After the upscaler threw. It never presents, so at worst its submission
// consumed the semaphores.
FallbackPlan upscalerFallback(const std::exception& failure);

}  // namespace kestrelune::layer
