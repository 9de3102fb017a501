/*
 * Turns copied profile settings and surface reports into the choices swapchain creation makes.
 * These cover frames per real frame, the requested present mode, the timing the pacer may use and
 * the image count, along with whether and on which GPU frames are generated and the notes and log
 * lines about that. Each function reads only its arguments and keeps no state, so they may be
 * called in any order; isDualGpuFormat consults dualFrameFormat.
 */
#include "layer/swapchain/swapchain_plan.h"

#include <algorithm>

#include "layer/second_gpu/second_gpu_rules.h"

namespace kestrelune::layer {

FrameCounts frameCountsOf(const config::Profile& profile) {
    // Clamping the signed value before the cast keeps a zero or negative setting from wrapping:
    // multiplier 1 gives shown 2 and generated 1, and adaptive with maxMultiplier 12 gives 8 and
    // 7.
    const std::int32_t wanted = profile.adaptive ? profile.maxMultiplier : profile.multiplier;
    const auto shown = static_cast<std::uint32_t>(std::clamp(wanted, 2, 8));
    return {shown, shown - 1};
}

VkPresentModeKHR requestedPresentMode(config::PresentMode mode) {
    switch (mode) {
        case config::kPresentFifoRelaxed:
            return VK_PRESENT_MODE_FIFO_RELAXED_KHR;
        case config::kPresentMailbox:
            return VK_PRESENT_MODE_MAILBOX_KHR;
        case config::kPresentImmediate:
            return VK_PRESENT_MODE_IMMEDIATE_KHR;
        default:
            // FIFO is the mode Vulkan requires every surface to support, so this fallback asks for
            // a mode the surface has.
            return VK_PRESENT_MODE_FIFO_KHR;
    }
}

bool isVsync(VkPresentModeKHR mode) {
    return mode == VK_PRESENT_MODE_FIFO_KHR || mode == VK_PRESENT_MODE_FIFO_RELAXED_KHR;
}

TimingProbe timingProbeOf(const VkPresentTimingSurfaceCapabilitiesEXT& capabilities) {
    TimingProbe probe;
    // Unsupported timing leaves all three fields at their defaults: no timing, stage 0, no target
    // times.
    if (!capabilities.presentTimingSupported) return probe;
    const VkPresentStageFlagsEXT stages = capabilities.presentStageQueries;
    // The latest stage the surface can report is the closest to what the
    // viewer sees.
    if (stages & VK_PRESENT_STAGE_IMAGE_FIRST_PIXEL_OUT_BIT_EXT) {
        probe.presentStage = VK_PRESENT_STAGE_IMAGE_FIRST_PIXEL_OUT_BIT_EXT;
        probe.presentTiming = true;
    } else if (stages & VK_PRESENT_STAGE_REQUEST_DEQUEUED_BIT_EXT) {
        probe.presentStage = VK_PRESENT_STAGE_REQUEST_DEQUEUED_BIT_EXT;
        probe.presentTiming = true;
    } else {
        // This earliest stage is chosen even when the surface does not list it, but timing is
        // turned on only if it does.
        probe.presentStage = VK_PRESENT_STAGE_QUEUE_OPERATIONS_END_BIT_EXT;
        probe.presentTiming = (stages & VK_PRESENT_STAGE_QUEUE_OPERATIONS_END_BIT_EXT) != 0;
    }
    // Target times are read whichever stage was picked.
    probe.targetTimes = capabilities.presentAtRelativeTimeSupported != VK_FALSE;
    return probe;
}

std::uint32_t dualGpuExtraImage(const std::string& frameGenGpu, const std::string& gameGpu) {
    return !frameGenGpu.empty() && frameGenGpu != gameGpu ? 1 : 0;
}

std::uint32_t generatingImageCount(std::uint32_t gameMinImageCount, std::uint32_t extraImage,
                                   std::uint32_t shownPerRealFrame,
                                   std::uint32_t surfaceMaxImageCount) {
    // For example, game minimum 3, one extra image and 4 shown gives min(8, max(3, 8)) = 8, cut to
    // 6 by a surface maximum of 6; a game minimum of 10 with 2 shown gives min(12, 10) = 10.
    std::uint32_t count = std::min(gameMinImageCount + extraImage + shownPerRealFrame,
                                   std::max(gameMinImageCount, 8u));
    if (surfaceMaxImageCount != 0) count = std::min(count, surfaceMaxImageCount);
    return count;
}

bool frameGenerationWanted(bool active, bool frameGen, bool frameGenReady, bool canShareFrames) {
    return active && frameGen && frameGenReady && canShareFrames;
}

std::string pacingLine(const PacerConfig& pacer) {
    std::string line = "pacing: ";
    line += pacer.adaptive ? "adaptive (fills the refresh rate)" : "fixed";
    if (pacer.vsync) line += " with V-Sync";
    line += ", present timing ";
    line += pacer.presentTiming ? "on" : "unavailable";
    if (pacer.presentTiming)
        line += pacer.targetTimes ? " (feedback + target times)" : " (feedback)";
    return line;
}

VkSwapchainCreateInfoKHR retryRequest(const VkSwapchainCreateInfoKHR& gameRequest) {
    // The copy is shallow: pNext and the other pointers still point into the game's structures,
    // which must outlive the retry.
    VkSwapchainCreateInfoKHR request = gameRequest;
    request.oldSwapchain = VK_NULL_HANDLE;
    return request;
}

bool isDualGpuFormat(VkFormat format) {
    return dualFrameFormat(format).has_value();
}

std::string generatorGpu(const std::string& frameGenGpu, const std::string& gameGpu) {
    return frameGenGpu.empty() ? gameGpu : frameGenGpu;
}

std::optional<std::string> dualGpuRefusal(bool hostMemoryImport, VkFormat format) {
    // Host memory import is checked first, so when both checks fail only its reason is given.
    if (!hostMemoryImport)
        return "dual-GPU needs host memory import on the game's GPU; using the game's GPU";
    if (!isDualGpuFormat(format))
        return "dual-GPU doesn't support this swapchain format yet; using the game's GPU";
    return std::nullopt;
}

std::string dualGpuFallbackNote(const std::optional<std::string>& failure) {
    if (failure)
        return "the selected frame generation GPU can't be used (" + *failure +
               "); using the game's GPU";
    return "the selected frame generation GPU was not found; using the game's GPU";
}

std::optional<std::string> noteAfterCreation(const NoteFacts& facts) {
    std::string note = facts.pending;
    // Only a hooked, frame-generating swapchain that did not get generation has its pending note
    // replaced by a reason: missing sharing first, then an unready profile, whose stored note is
    // kept when there is one.
    if (!facts.wanted && facts.active && facts.frameGen) {
        if (!facts.canShareFrames)
            note =
                "this GPU driver can't share frames (external memory/timeline semaphores "
                "missing)";
        else if (!facts.frameGenReady)
            note = facts.currentNote.empty() ? "frame generation unavailable" : facts.currentNote;
    }
    // A non-empty note wins; with none, a generating swapchain clears the stored note and any
    // other leaves it.
    if (!note.empty()) return note;
    if (facts.wanted) return std::string();
    return std::nullopt;
}

bool logsCreationNote(const NoteFacts& facts, const std::string& stored) {
    // A generator that could not start has its log line already.
    return !facts.wanted && facts.active && facts.frameGen && !stored.empty() &&
           stored != facts.currentNote;
}

}  // namespace kestrelune::layer
