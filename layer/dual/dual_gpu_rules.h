// The dual-GPU generator's decisions as plain functions: where things sit on
// the timelines, when late frames are noted, which present extensions follow
// the held frame, and what a dump writes.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/present_timing_decls.h"

namespace kestrelune::layer {

// Generated frame k of real frame n is in host memory once the bridge's
// timeline reaches this value.
std::uint64_t copiedBackValue(std::uint64_t n, std::uint32_t generated, std::uint32_t k);

// What a held frame's turn means for the note on late generated frames:
// `late` of them missed their wait for host memory and were skipped,
// `shown` were presented. The note says so from the first turn that shows
// none because they were late until a turn shows one again; a turn without
// either (nothing scheduled, no image) changes nothing.
struct LateFrames {
    bool skipping = false;  // the note is the layer's, after this turn
    bool started = false;   // this turn began the skipping: its one log line
    // The settings block's note after this turn, when this turn changes it.
    std::optional<std::string> note;
};
inline constexpr const char* kLateFramesNote = "generated frames arrive too late and are skipped";
LateFrames lateFrames(bool skipping, std::uint32_t late, std::uint32_t shown,
                      const std::string& currentNote);

// The game's present extensions that belong to the held real frame: the
// first element of each for its one swapchain, as structures that can be
// chained into a later present unchanged.
struct KeptPresentExtensions {
    std::uint64_t presentIdValue = 0;
    std::uint64_t presentId2Value = 0;
    VkFence presentFenceValue = VK_NULL_HANDLE;
    VkPresentModeKHR presentModeValue = VK_PRESENT_MODE_FIFO_KHR;
    VkPresentIdKHR presentIdInfo{VK_STRUCTURE_TYPE_PRESENT_ID_KHR, nullptr, 0, nullptr};
    VkPresentId2KHR presentId2Info{VK_STRUCTURE_TYPE_PRESENT_ID_2_KHR, nullptr, 0, nullptr};
    VkSwapchainPresentFenceInfoEXT presentFenceInfo{
        VK_STRUCTURE_TYPE_SWAPCHAIN_PRESENT_FENCE_INFO_EXT, nullptr, 0, nullptr};
    VkSwapchainPresentModeInfoEXT presentModeInfo{VK_STRUCTURE_TYPE_SWAPCHAIN_PRESENT_MODE_INFO_EXT,
                                                  nullptr, 0, nullptr};
    bool hasPresentId = false;
    bool hasPresentId2 = false;
    bool hasPresentFence = false;
    bool hasPresentMode = false;

    KeptPresentExtensions() = default;
    // The structures point into the object itself.
    KeptPresentExtensions(const KeptPresentExtensions&) = delete;
    KeptPresentExtensions& operator=(const KeptPresentExtensions&) = delete;
};

// Replaces what `kept` holds with what `chain` (a present's pNext) carries.
void keepPresentExtensions(const void* chain, KeptPresentExtensions& kept);

// Links the kept structures (present id, present id 2, fence, mode; the
// last one kept heads the chain) and returns the head, or null.
const void* keptChain(KeptPresentExtensions& kept);

// One file of a frame dump of held frame m: its name and its host slot.
struct DumpFile {
    std::string name;
    std::uint32_t slot = 0;
};
std::vector<DumpFile> dumpFiles(std::uint64_t m, std::uint32_t generated);

// A host slot's pixels as the PPM writer takes them, with the format to pass
// it: 8-bit frames as they are (the writer swaps BGRA), 10-bit ones turned
// into RGBA8. Empty for 8-byte (half-float) frames, which are not dumped.
struct DumpPixels {
    std::vector<std::uint8_t> rgba8;
    VkFormat format = VK_FORMAT_UNDEFINED;
};
DumpPixels dumpPixels(VkFormat swapchainFormat, const std::uint8_t* frame, std::size_t pixels);

}  // namespace kestrelune::layer
