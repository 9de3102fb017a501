// The decisions of a swapchain shown by the frame generation GPU, as plain
// functions over plain values: how many images the game gets, which engine
// format carries its frames, which image an acquisition hands out, how
// present ids are remembered, and whether this display mode is chosen.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrelune::layer {

// One more image than the game asked for, so it can render ahead while older
// images are still being copied out; 3 to 8.
std::uint32_t virtualImageCount(std::uint32_t minImageCount);

// Which virtual image an acquisition takes, given the copy timeline's value.
struct AcquireChoice {
    enum class Kind { ready, wait, none };
    Kind kind = Kind::none;
    std::uint32_t index = 0;
    std::uint64_t waitValue = 0;  // for `wait`: the copy timeline value to wait for
};
AcquireChoice chooseImage(const std::vector<bool>& acquired,
                          const std::vector<std::uint64_t>& releaseValues,
                          std::uint64_t copyTimelineValue);

// The answer of an acquisition that found no image in time.
VkResult noImageAnswer(std::uint64_t timeout);

// Whether a present copies its frame into the host slot after waiting for
// that slot (the upload of frame n - 2) with the given result. Only a wait that ran out means the
// slot may still be read by an upload; a failed wait is left for the worker to report, or every
// later frame would be dropped without a word.
bool copiesIntoHostSlot(VkResult slotWait);

// The most present ids remembered per swapchain.
inline constexpr std::size_t kMaxPresentIds = 64;

// Remembers that present `id` carried real frame `frame`; id 0 names no
// present. Beyond the limit the smallest ids go.
void rememberPresentId(std::map<std::uint64_t, std::uint64_t>& ids, std::uint64_t id,
                       std::uint64_t frame);

// Device extensions with commands that take a swapchain handle and that the
// layer does not answer itself: such a command would hand a remote handle to
// the driver.
std::span<const char* const> extensionsWithForeignSwapchainCommands();

// What swapchain creation knows when it decides on this display mode.
struct RemoteFacts {
    bool active = false;
    bool frameGen = false;
    bool frameGenReady = false;
    bool hasGameDevice = false;
    bool canShareFrames = false;
    bool hostMemoryImport = false;
    bool displayOnFrameGenGpu = false;
    std::string frameGenGpu;  // the profile's UUID text
    std::string gameGpu;      // the game GPU's UUID text
    std::int32_t scaling = 0;
    bool windowKnown = false;
    bool nativeWayland = false;
    bool remoteWaylandAllowed = false;           // KESTRELUNE_REMOTE_WAYLAND is present
    std::vector<std::string> enabledExtensions;  // of the game's device
};

struct RemoteDecision {
    enum class Kind { notAsked, refused, build };
    Kind kind = Kind::notAsked;
    std::string reason;  // for `refused`
};

RemoteDecision decideRemote(const RemoteFacts& facts);

}  // namespace kestrelune::layer
