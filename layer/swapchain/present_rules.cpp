/*
 * Decides the lock-free parts of presenting: the result the game sees, how one present updates a
 * frame-rate window, whether a failing result is still logged, and which fallback a failure thrown
 * by a generator or upscaler leads to. countPresent changes the stats it is given, so callers hold
 * the lock that guards them.
 */
#include "layer/swapchain/present_rules.h"

#include "layer/present_failure.h"

namespace kestrelune::layer {

namespace {
bool shown(VkResult result) {
    return result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR;
}
}  // namespace

VkResult presentAnswer(VkResult presented, bool changed, bool staleSwapchain) {
    // VK_SUBOPTIMAL_KHR after a hook change becomes VK_ERROR_OUT_OF_DATE_KHR, while
    // VK_ERROR_DEVICE_LOST passes through.
    if (shown(presented) && (changed || staleSwapchain)) return VK_ERROR_OUT_OF_DATE_KHR;
    return presented;
}

VkResult remotePresentAnswer(VkResult presented, bool queued, bool changed, bool active,
                             bool staleSwapchain) {
    // Decided by whether the frame was queued, not by its result, and also triggered when the
    // process is unhooked.
    if (queued && (changed || !active || staleSwapchain)) return VK_ERROR_OUT_OF_DATE_KHR;
    return presented;
}

std::optional<WindowRates> countPresent(SwapchainStats& stats, std::int64_t nowNs,
                                        std::optional<std::uint64_t> generatedShown) {
    ++stats.presentsInWindow;
    const double elapsed = static_cast<double>(nowNs - stats.windowStart) / 1e9;
    if (elapsed < 1.0) return std::nullopt;
    WindowRates rates;
    // With 90 presents over 1.5 s and 60 generated frames shown since the window began, gameFps is
    // 60 and shownFps is 60 / 1.5 + 60 = 100.
    rates.gameFps = stats.presentsInWindow / elapsed;
    rates.shownFps = rates.gameFps;
    if (generatedShown) {
        // Unsigned: a count that went backwards (a new generator) wraps
        // instead of going negative, and the next window is right again.
        const std::uint64_t generated = *generatedShown - stats.shownAtWindowStart;
        rates.shownFps = static_cast<double>(generated) / elapsed + rates.gameFps;
        stats.shownAtWindowStart = *generatedShown;
    }
    stats.presentsInWindow = 0;
    stats.windowStart = nowNs;
    return rates;
}

bool takeResultLine(VkResult result, bool logOn, std::atomic<std::int32_t>& counter) {
    if (result == VK_SUCCESS || !logOn) return false;
    // Stops at the cap, so a game failing for years never wraps it round.
    std::int32_t seen = counter.load(std::memory_order_relaxed);
    do {
        // compare_exchange_weak reloads seen when it fails, so concurrent presents can never push
        // the count past kResultLinesLogged.
        if (seen >= kResultLinesLogged) return false;
    } while (!counter.compare_exchange_weak(seen, seen + 1, std::memory_order_relaxed));
    return true;
}

FallbackPlan generatorFallback(const std::exception& failure) {
    const auto* reported = dynamic_cast<const PresentFailure*>(&failure);
    // Any exception that is not a PresentFailure, or that reports nothing submitted, gets the
    // default plan.
    if (!reported) return {};
    switch (reported->progress) {
        case PresentProgress::nothingSubmitted:
            return {};
        case PresentProgress::waitsConsumed:
            return {Fallback::presentWithoutWaits, VK_SUCCESS};
        case PresentProgress::realFramePresented:
            return {Fallback::alreadyPresented, reported->realFrameResult};
    }
    return {};
}

FallbackPlan upscalerFallback(const std::exception& failure) {
    FallbackPlan plan = generatorFallback(failure);
    // For the upscaler, alreadyPresented is turned into presentWithoutWaits, so the caller still
    // presents the frame with the spent waits dropped.
    if (plan.action == Fallback::alreadyPresented)
        return {Fallback::presentWithoutWaits, VK_SUCCESS};
    return plan;
}

}  // namespace kestrelune::layer
