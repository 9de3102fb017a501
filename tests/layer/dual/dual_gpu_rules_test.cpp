// The dual-GPU generator's decisions, without a GPU.
#include "layer/dual/dual_gpu_rules.h"
#include "layer/second_gpu/second_gpu_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "layer/image_formats.h"

namespace kestrelune::layer {
namespace {

// Each case names a swapchain format, the engine format it should travel as (none means refused)
// and its bytes per pixel in host memory.
TEST(DualGpuRules, SwapchainFormatsTravelAsTheirEngineFormat) {
    struct Case {
        VkFormat swapchain;
        std::optional<VkFormat> engine;
        std::uint32_t bytes;
    };
    std::vector<Case> cases{
        {VK_FORMAT_A2R10G10B10_UNORM_PACK32, VK_FORMAT_A2B10G10R10_UNORM_PACK32, 4},
        {VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_FORMAT_A2B10G10R10_UNORM_PACK32, 4},
        {VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R16G16B16A16_SFLOAT, 8},
        {VK_FORMAT_R5G6B5_UNORM_PACK16, std::nullopt, 0},
        {VK_FORMAT_R16G16B16A16_UNORM, std::nullopt, 0},
        {VK_FORMAT_UNDEFINED, std::nullopt, 0},
    };
    // Every 8-bit format is expected to travel as R8G8B8A8_UNORM at 4 bytes, so they are added in
    // a loop rather than listed.
    for (VkFormat format : kEightBitFormats)
        cases.push_back({format, VK_FORMAT_R8G8B8A8_UNORM, 4});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.swapchain);
        const auto found = dualFrameFormat(c.swapchain);
        // This is an ASSERT and not an EXPECT because the lines below dereference both optionals
        // once either holds a value.
        ASSERT_EQ(found.has_value(), c.engine.has_value());
        if (!found) continue;
        EXPECT_EQ(found->engineFormat, *c.engine);
        EXPECT_EQ(found->bytesPerPixel, c.bytes);
    }
    // The refusal message names the format by its numeric enum value, not its name.
    EXPECT_EQ(unsupportedDualFormat(VK_FORMAT_R5G6B5_UNORM_PACK16),
              "swapchain format 4 isn't supported for dual-GPU");
}

// Display P3 is a wide-gamut space but not an HDR one, so it must leave the engine in its ordinary
// range.
TEST(DualGpuRules, OnlyTheTwoHdrColourSpacesMakeTheEngineHdr) {
    EXPECT_TRUE(isHdrColourSpace(VK_COLOR_SPACE_HDR10_ST2084_EXT));
    EXPECT_TRUE(isHdrColourSpace(VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT));
    EXPECT_FALSE(isHdrColourSpace(VK_COLOR_SPACE_SRGB_NONLINEAR_KHR));
    EXPECT_FALSE(isHdrColourSpace(VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT));
}

TEST(DualGpuRules, TimelineValuesOfHostMemory) {
    // Generated frame k of frame n reaches host memory at n G + k + 1: the
    // values of consecutive frames never overlap.
    EXPECT_EQ(copiedBackValue(0, 3, 0), 1u);
    // The last frame of n = 0 with G = 3 is 0 × 3 + 2 + 1 = 3, so frame 1 starts at 4.
    EXPECT_EQ(copiedBackValue(0, 3, 2), 3u);
    EXPECT_EQ(copiedBackValue(1, 3, 0), 4u);
    // With G = 1, frame 5's single generated frame lands at 5 + 0 + 1 = 6.
    EXPECT_EQ(copiedBackValue(5, 1, 0), 6u);
    // Host slot n & 1 is free once frame n - 2 was uploaded.
    EXPECT_EQ(hostSlotFreeValue(0, 1), std::nullopt);
    EXPECT_EQ(hostSlotFreeValue(1, 3), std::nullopt);
    EXPECT_EQ(hostSlotFreeValue(2, 1), 1u);
    EXPECT_EQ(hostSlotFreeValue(3, 1), 3u);
    // Frame 4 with G = 3 waits for value 9, which grows with both n and G.
    EXPECT_EQ(hostSlotFreeValue(4, 3), 9u);
}

// Walks a pNext chain through VkBaseInStructure, whose sType and pNext fields lead every Vulkan
// structure, and returns the types in chain order; a null chain gives an empty list.
std::vector<VkStructureType> chainTypes(const void* chain) {
    std::vector<VkStructureType> types;
    for (auto* node = static_cast<const VkBaseInStructure*>(chain); node; node = node->pNext)
        types.push_back(node->sType);
    return types;
}

TEST(DualGpuRules, PresentExtensionsKeepTheirFirstElementAndChainInOrder) {
    const std::uint64_t ids[] = {41, 99};
    const std::uint64_t ids2[] = {42};
    // This handle is only compared, never handed to a driver.
    const VkFence fences[] = {reinterpret_cast<VkFence>(std::uintptr_t{0x77})};
    const VkPresentModeKHR modes[] = {VK_PRESENT_MODE_MAILBOX_KHR};
    VkSwapchainPresentModeInfoEXT mode{VK_STRUCTURE_TYPE_SWAPCHAIN_PRESENT_MODE_INFO_EXT, nullptr,
                                       1, modes};
    VkSwapchainPresentFenceInfoEXT fence{VK_STRUCTURE_TYPE_SWAPCHAIN_PRESENT_FENCE_INFO_EXT, &mode,
                                         1, fences};
    VkPresentId2KHR id2{VK_STRUCTURE_TYPE_PRESENT_ID_2_KHR, &fence, 1, ids2};
    // Something the generator does not keep, in the middle of the chain.
    VkDisplayPresentInfoKHR other{VK_STRUCTURE_TYPE_DISPLAY_PRESENT_INFO_KHR, &id2, {}, {}, 0};
    // The game's order is id, display info, id 2, fence, mode, with two ids given for a
    // two-swapchain present.
    VkPresentIdKHR id{VK_STRUCTURE_TYPE_PRESENT_ID_KHR, &other, 2, ids};

    KeptPresentExtensions kept;
    keepPresentExtensions(&id, kept);
    const void* chain = keptChain(kept);
    // The kept chain holds the reverse of the game's order with the display info dropped.
    EXPECT_EQ(chainTypes(chain),
              (std::vector<VkStructureType>{VK_STRUCTURE_TYPE_SWAPCHAIN_PRESENT_MODE_INFO_EXT,
                                            VK_STRUCTURE_TYPE_SWAPCHAIN_PRESENT_FENCE_INFO_EXT,
                                            VK_STRUCTURE_TYPE_PRESENT_ID_2_KHR,
                                            VK_STRUCTURE_TYPE_PRESENT_ID_KHR}));
    // Of the two ids only the first is kept, with the count cut to 1.
    EXPECT_EQ(kept.presentIdInfo.swapchainCount, 1u);
    EXPECT_EQ(kept.presentIdInfo.pPresentIds[0], 41u);
    EXPECT_EQ(kept.presentId2Info.pPresentIds[0], 42u);
    EXPECT_EQ(kept.presentFenceInfo.pFences[0], fences[0]);
    EXPECT_EQ(kept.presentModeInfo.pPresentModes[0], VK_PRESENT_MODE_MAILBOX_KHR);
    // The copies outlive the game's arrays.
    EXPECT_NE(kept.presentIdInfo.pPresentIds, ids);

    // The next present replaces them: empty arrays and null pointers keep nothing.
    VkPresentIdKHR empty{VK_STRUCTURE_TYPE_PRESENT_ID_KHR, nullptr, 0, ids};
    // Here the present mode struct claims one mode but gives a null array, and the id struct
    // behind it claims none, so neither is kept.
    VkSwapchainPresentModeInfoEXT noModes{VK_STRUCTURE_TYPE_SWAPCHAIN_PRESENT_MODE_INFO_EXT, &empty,
                                          1, nullptr};
    keepPresentExtensions(&noModes, kept);
    EXPECT_EQ(keptChain(kept), nullptr);
    // Pointing one past the start makes 99 the only id, which distinguishes this copy from the
    // earlier 41.
    VkPresentIdKHR only{VK_STRUCTURE_TYPE_PRESENT_ID_KHR, nullptr, 1, ids + 1};
    keepPresentExtensions(&only, kept);
    EXPECT_EQ(chainTypes(keptChain(kept)),
              std::vector<VkStructureType>{VK_STRUCTURE_TYPE_PRESENT_ID_KHR});
    EXPECT_EQ(kept.presentIdInfo.pPresentIds[0], 99u);
    // A single kept struct must end the chain itself rather than point at a stale struct from the
    // earlier present.
    EXPECT_EQ(kept.presentIdInfo.pNext, nullptr);
    // A present with no pNext at all clears whatever the previous present kept.
    keepPresentExtensions(nullptr, kept);
    EXPECT_EQ(keptChain(kept), nullptr);
}

TEST(DualGpuRules, ADumpWritesThePreviousFrameTheGeneratedOnesAndTheCurrentOne) {
    struct Case {
        std::uint64_t m;
        std::uint32_t g;
        std::vector<std::pair<std::string, std::uint32_t>> files;
    };
    // In these cases the current frame sits in host slot m & 1, the previous frame in the other
    // slot, and generated frames from slot 2 on.
    const Case cases[] = {
        {120, 1, {{"previous", 1}, {"generated-0", 2}, {"current", 0}}},
        {7,
         3,
         {{"previous", 0},
          {"generated-0", 2},
          {"generated-1", 3},
          {"generated-2", 4},
          {"current", 1}}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::uint32_t>> files;
        for (const DumpFile& file : dumpFiles(c.m, c.g))
            files.emplace_back(file.name, file.slot);
        EXPECT_EQ(files, c.files) << c.m;
    }
}

TEST(DualGpuRules, DumpPixelsAsThePpmWriterTakesThem) {
    // One pixel each: 8-bit frames pass as they are with their own format
    // (the writer swaps BGRA); 10-bit ones become RGBA8 of the top 8 bits.
    const std::uint8_t bgra[] = {1, 2, 3, 4};
    // An 8-bit frame comes back unchanged and keeps its BGRA format, which the writer handles.
    DumpPixels pixels = dumpPixels(VK_FORMAT_B8G8R8A8_SRGB, bgra, 1);
    EXPECT_EQ(pixels.rgba8, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(pixels.format, VK_FORMAT_B8G8R8A8_SRGB);

    // A2R10G10B10: R = 0x3FC (top 8 bits 0xFF), G = 0x200 (0x80), B = 0x004 (0x01).
    const std::uint32_t a2r10 = (3u << 30) | (0x3FCu << 20) | (0x200u << 10) | 0x004u;
    std::uint8_t packed[4];
    std::memcpy(packed, &a2r10, 4);
    pixels = dumpPixels(VK_FORMAT_A2R10G10B10_UNORM_PACK32, packed, 1);
    EXPECT_EQ(pixels.rgba8, (std::vector<std::uint8_t>{0xFF, 0x80, 0x01, 0xFF}));
    EXPECT_EQ(pixels.format, VK_FORMAT_R8G8B8A8_UNORM);
    // A2B10G10R10 holds red in the low bits.
    pixels = dumpPixels(VK_FORMAT_A2B10G10R10_UNORM_PACK32, packed, 1);
    EXPECT_EQ(pixels.rgba8, (std::vector<std::uint8_t>{0x01, 0x80, 0xFF, 0xFF}));

    const std::uint8_t half[8] = {};
    // Half-float pixels produce no bytes, so no image is written for them.
    EXPECT_TRUE(dumpPixels(VK_FORMAT_R16G16B16A16_SFLOAT, half, 1).rgba8.empty());
}

// The note on late generated frames follows the turns of the held frames:
// it starts with the first turn that shows nothing because frames were
// late, and goes with the first turn that shows one again.
TEST(DualGpuRules, LateGeneratedFramesAreNotedWhileTheyAreSkipped) {
    const std::string late = kLateFramesNote;
    struct Case {
        const char* what;
        bool skipping;
        std::uint32_t late;
        std::uint32_t shown;
        std::string current;
        bool skippingAfter;
        bool logged;
        std::optional<std::string> note;
    };
    // The columns are the skipping state before the turn, then the late count, the shown count and
    // the current note, then the expected skipping state, whether a log line starts, and the note
    // to set. A null note leaves the current one alone, while an empty string clears it.
    const Case cases[] = {
        {"all shown", false, 0, 1, "", false, false, std::nullopt},
        {"the first late turn", false, 1, 0, "", true, true, late},
        {"it replaces an older note", false, 2, 0, "older", true, true, late},
        {"still late: said once", true, 1, 0, late, true, false, std::nullopt},
        {"some late, one shown", false, 1, 1, "", false, false, std::nullopt},
        {"shown again", true, 0, 1, late, false, false, std::string()},
        {"shown again after a newer note", true, 0, 2, "newer", false, false, std::nullopt},
        {"nothing scheduled while late", true, 0, 0, late, true, false, std::nullopt},
        {"nothing scheduled", false, 0, 0, "", false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        const LateFrames after = lateFrames(c.skipping, c.late, c.shown, c.current);
        EXPECT_EQ(after.skipping, c.skippingAfter) << c.what;
        EXPECT_EQ(after.started, c.logged) << c.what;
        EXPECT_EQ(after.note, c.note) << c.what;
    }
}

}  // namespace
}  // namespace kestrelune::layer
