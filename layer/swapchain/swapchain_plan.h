// What swapchain creation decides from the settings it copied and from what
// the surface and the game's device report: plain functions over plain
// values, so every rule can be checked as a table without a GPU.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/config.h"
#include "common/present_timing_decls.h"
#include "layer/pacing/frame_pacer.h"

namespace kestrelune::layer {

// Frames shown per real frame (M) and generated per real frame (G = M - 1).
struct FrameCounts {
    std::uint32_t shown = 2;
    std::uint32_t generated = 1;
};

// `max_multiplier` when adaptive, else `multiplier`, clamped to 2..8.
FrameCounts frameCountsOf(const config::Profile& profile);

// The profile's present mode word as the mode it asks the surface for; any
// index outside the known four asks for FIFO.
VkPresentModeKHR requestedPresentMode(config::PresentMode mode);

// FIFO and FIFO_RELAXED wait for the display's refresh.
bool isVsync(VkPresentModeKHR mode);

// What the surface's present-timing report allows the pacer.
struct TimingProbe {
    bool presentTiming = false;
    std::uint32_t presentStage = 0;
    bool targetTimes = false;
};

// Reads the present-timing surface capabilities; nothing when the surface
// does not report present timing as supported.
TimingProbe timingProbeOf(const VkPresentTimingSurfaceCapabilitiesEXT& capabilities);

// 1 when frames are generated on a GPU other than the game's, which needs one
// image more for the copy back.
std::uint32_t dualGpuExtraImage(const std::string& frameGenGpu, const std::string& gameGpu);

// The image count a generating swapchain asks for: room for the frames shown
// per real frame, capped at max(the game's count, 8) and at the surface's
// maximum (0: the surface has none).
std::uint32_t generatingImageCount(std::uint32_t gameMinImageCount, std::uint32_t extraImage,
                                   std::uint32_t shownPerRealFrame,
                                   std::uint32_t surfaceMaxImageCount);

// Frame generation is wanted for a swapchain of a hooked process whose
// profile asks for it, once the profile is ready and the game's device can
// share frames with the engine.
bool frameGenerationWanted(bool active, bool frameGen, bool frameGenReady, bool canShareFrames);

// The "pacing" log line of a generating swapchain, without the log prefix.
std::string pacingLine(const PacerConfig& pacer);

// The request a failed creation is retried with: the game's own, without an
// old swapchain, since the failed attempt retired that one already and a
// retired swapchain may not be named again.
VkSwapchainCreateInfoKHR retryRequest(const VkSwapchainCreateInfoKHR& gameRequest);

// Swapchain formats whose frames a second GPU can generate.
bool isDualGpuFormat(VkFormat format);

// The GPU that generates the frames: the profile's `frame_gen_gpu`, or the
// game's own when it names none.
std::string generatorGpu(const std::string& frameGenGpu, const std::string& gameGpu);

// Why dual-GPU frame generation is refused before its engine device is
// asked for, or nothing.
std::optional<std::string> dualGpuRefusal(bool hostMemoryImport, VkFormat format);

// The note when the engine device asked for the second GPU could not be
// made (`failure`, what its construction threw) or sits on another GPU.
std::string dualGpuFallbackNote(const std::optional<std::string>& failure);

// What one creation call knows when it reports its note.
struct NoteFacts {
    bool active = false;
    bool frameGen = false;        // the profile's
    bool frameGenReady = false;   // the settings block's
    bool canShareFrames = false;  // false too when the device has no GameDevice
    bool wanted = false;          // frameGenerationWanted
    std::string currentNote;      // the settings block's note before this call
    std::string pending;          // the note an earlier step of this call set, or empty
};

// The note the settings block gets after a creation: a text to store (empty
// clears it) or nothing to leave it as it is.
std::optional<std::string> noteAfterCreation(const NoteFacts& facts);

// Whether the note a creation stores also goes to standard error: one that
// leaves a hooked swapchain without frame generation and that no log line
// of the call has said, once, when it replaces a different note. A player
// who starts the game with the launch option sees only the game's output.
bool logsCreationNote(const NoteFacts& facts, const std::string& stored);

}  // namespace kestrelune::layer
