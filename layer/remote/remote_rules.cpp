#include "layer/remote/remote_rules.h"

#include <algorithm>
#include <array>

namespace kestrelune::layer {

std::uint32_t virtualImageCount(std::uint32_t minImageCount) {
    const std::uint64_t wanted = static_cast<std::uint64_t>(minImageCount) + 1;
    // The count is one more than the game's minimum, kept within 3 to 8: min 2 gives 3, min 4
    // gives 5, min 10 gives 8. The 64-bit sum stops a minimum of UINT32_MAX from wrapping to 0.
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(wanted, 3, 8));
}

AcquireChoice chooseImage(const std::vector<bool>& acquired,
                          const std::vector<std::uint64_t>& releaseValues,
                          std::uint64_t copyTimelineValue) {
    AcquireChoice choice;
    const std::size_t count = std::min(acquired.size(), releaseValues.size());
    // The first free image whose copy is done is taken at once. Otherwise the free image with the
    // smallest release value is chosen to wait for, with the lower index winning ties. For
    // example, release values {5, 3, 3} at timeline 2, with none acquired, give index 1 and a wait
    // for 3. If every image is acquired, the answer is none.
    for (std::size_t i = 0; i < count; ++i) {
        if (acquired[i]) continue;
        if (releaseValues[i] <= copyTimelineValue) {
            choice.kind = AcquireChoice::Kind::ready;
            choice.index = static_cast<std::uint32_t>(i);
            return choice;
        }
        if (choice.kind == AcquireChoice::Kind::none || releaseValues[i] < choice.waitValue) {
            choice.kind = AcquireChoice::Kind::wait;
            choice.index = static_cast<std::uint32_t>(i);
            choice.waitValue = releaseValues[i];
        }
    }
    return choice;
}

VkResult noImageAnswer(std::uint64_t timeout) {
    // A zero timeout acts as a poll and answers VK_NOT_READY; any other timeout answers
    // VK_TIMEOUT.
    return timeout == 0 ? VK_NOT_READY : VK_TIMEOUT;
}

bool copiesIntoHostSlot(VkResult slotWait) {
    // Device errors on the slot wait still let the copy go ahead; only a timeout drops the frame.
    return slotWait != VK_TIMEOUT;
}

void rememberPresentId(std::map<std::uint64_t, std::uint64_t>& ids, std::uint64_t id,
                       std::uint64_t frame) {
    // An id of 0 names no present and is never stored.
    if (id == 0) return;
    ids[id] = frame;
    // std::map orders by id, so once there are more than kMaxPresentIds entries, the smallest ids
    // are evicted first.
    while (ids.size() > kMaxPresentIds)
        ids.erase(ids.begin());
}

std::span<const char* const> extensionsWithForeignSwapchainCommands() {
    // Each has a command with a VkSwapchainKHR parameter (or a create info
    // naming an old swapchain) that the layer's command table leaves to the
    // driver.
    static constexpr std::array<const char*, 5> kExtensions{
        "VK_NV_low_latency2",             // latency sleep mode, sleep, markers, timings
        "VK_AMD_display_native_hdr",      // local dimming
        "VK_EXT_full_screen_exclusive",   // acquire and release of exclusive mode
        "VK_KHR_swapchain_maintenance1",  // the KHR name of image release
        "VK_KHR_display_swapchain",       // shared swapchains with an old swapchain
    };
    return kExtensions;
}

RemoteDecision decideRemote(const RemoteFacts& facts) {
    RemoteDecision decision;
    // Without any of these facts, the decision is returned as constructed, with no reason.
    if (!facts.active || !facts.frameGen || !facts.frameGenReady || !facts.hasGameDevice)
        return decision;
    if (!facts.canShareFrames || !facts.hostMemoryImport || !facts.displayOnFrameGenGpu ||
        facts.frameGenGpu.empty())
        return decision;
    // The same GPU for both, or a scaling value other than 0, also returns the decision untouched.
    if (facts.gameGpu == facts.frameGenGpu) return decision;
    if (facts.scaling != 0) return decision;

    // From here on remote presentation is called for, so each blocker refuses it with a reason the
    // user can read.
    decision.kind = RemoteDecision::Kind::refused;
    if (!facts.windowKnown) {
        decision.reason = "the game's window is unknown (surface created before the layer loaded)";
        return decision;
    }
    if (facts.nativeWayland && !facts.remoteWaylandAllowed) {
        decision.reason =
            "native Wayland windows aren't supported yet (X11/XWayland are; "
            "KESTRELUNE_REMOTE_WAYLAND=1 to try)";
        return decision;
    }
    // Any listed extension the game enabled refuses remote presentation. The reason names the
    // first one found, in the order of the list.
    for (const char* extension : extensionsWithForeignSwapchainCommands()) {
        if (std::find(facts.enabledExtensions.begin(), facts.enabledExtensions.end(), extension) !=
            facts.enabledExtensions.end()) {
            decision.reason = std::string("the game enabled ") + extension +
                              ", whose swapchain commands would reach the driver with a "
                              "swapchain it doesn't know";
            return decision;
        }
    }
    decision.kind = RemoteDecision::Kind::build;
    return decision;
}

}  // namespace kestrelune::layer
