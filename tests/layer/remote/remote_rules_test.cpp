/*
 * Checks the remote swapchain's decision functions against tables of cases, with no GPU involved.
 * The cases cover how many virtual images to make, which engine format carries a game format,
 * which colour spaces count as HDR, and which image an acquire takes or waits for. They also cover
 * what a fruitless acquire answers, when a frame goes into a host slot, how present ids are kept,
 * and whether the remote path is built, refused or not asked for. The mode tests start from
 * wanting(), whose facts lead decideRemote to build, and change one or two fields per case.
 */
#include "layer/remote/remote_rules.h"
#include "layer/second_gpu/second_gpu_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layer/image_formats.h"

namespace kestrelune::layer {
namespace {

// Traced cases: 2 gives 3 by the floor, 3 gives 4, 7 gives 8, and 8 stays at the ceiling of 8.
// 0xFFFFFFFF also gives 8, so adding one must not wrap to 0 and land on the floor of 3.
TEST(RemoteRules, VirtualImageCountIsOneMoreKeptBetweenThreeAndEight) {
    struct Case {
        std::uint32_t minImageCount;
        std::uint32_t images;
    };
    for (const Case& c : std::vector<Case>{
             {0, 3}, {1, 3}, {2, 3}, {3, 4}, {6, 7}, {7, 8}, {8, 8}, {100, 8}, {0xFFFFFFFF, 8}})
        EXPECT_EQ(virtualImageCount(c.minImageCount), c.images) << c.minImageCount;
}

// A game format with no engine format gives nullopt; A2R10G10B10 is carried by A2B10G10R10, and
// every format in kEightBitFormats by R8G8B8A8_UNORM.
TEST(RemoteRules, EngineFormatCarriesTheGameFormatsBytes) {
    struct Case {
        VkFormat game;
        std::optional<VkFormat> engine;
    };
    std::vector<Case> cases{
        {VK_FORMAT_A2R10G10B10_UNORM_PACK32, VK_FORMAT_A2B10G10R10_UNORM_PACK32},
        {VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_FORMAT_A2B10G10R10_UNORM_PACK32},
        {VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R16G16B16A16_SFLOAT},
        {VK_FORMAT_R5G6B5_UNORM_PACK16, std::nullopt},
        {VK_FORMAT_R16G16B16A16_UNORM, std::nullopt},
        {VK_FORMAT_UNDEFINED, std::nullopt},
    };
    for (VkFormat format : kEightBitFormats)
        cases.push_back({format, VK_FORMAT_R8G8B8A8_UNORM});
    for (const Case& c : cases) {
        const auto found = dualFrameFormat(c.game);
        // Compares only engineFormat, turning a missing result into nullopt so both sides have one
        // type.
        EXPECT_EQ(found ? std::optional(found->engineFormat) : std::nullopt, c.engine) << c.game;
    }
}

// Only the two HDR colour spaces here count; sRGB nonlinear and Display P3 nonlinear do not.
TEST(RemoteRules, HdrColourSpaces) {
    EXPECT_TRUE(isHdrColourSpace(VK_COLOR_SPACE_HDR10_ST2084_EXT));
    EXPECT_TRUE(isHdrColourSpace(VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT));
    EXPECT_FALSE(isHdrColourSpace(VK_COLOR_SPACE_SRGB_NONLINEAR_KHR));
    EXPECT_FALSE(isHdrColourSpace(VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT));
}

// chooseImage skips acquired images and takes the first free one whose release value is at most
// copied. Otherwise it waits for the free one with the smallest release, ties going to the lowest
// index. Traced: releases {5, 3, 1} with copied 3 give index 1, since 5 > 3 and 3 ≤ 3. Releases
// {7, 5, 6} with copied 4 have none done, so it waits on index 1 for value 5. With no free image
// it answers none.
TEST(RemoteRules, AcquisitionTakesAFreeCopiedImageElseWaitsForTheEarliestRelease) {
    using Kind = AcquireChoice::Kind;
    struct Case {
        const char* name;
        std::vector<bool> acquired;
        std::vector<std::uint64_t> release;
        std::uint64_t copied;
        Kind kind;
        std::uint32_t index;
        std::uint64_t waitValue;
    };
    const std::vector<Case> cases{
        {"fresh images: the first", {false, false, false}, {0, 0, 0}, 0, Kind::ready, 0, 0},
        {"acquired ones are skipped", {true, false, false}, {0, 0, 0}, 0, Kind::ready, 1, 0},
        {"the first whose copy is done, not the smallest",
         {false, false, false},
         {5, 3, 1},
         3,
         Kind::ready,
         1,
         0},
        {"none copied: the smallest release",
         {false, false, false},
         {7, 5, 6},
         4,
         Kind::wait,
         1,
         5},
        {"equal releases: the first", {false, false, false}, {6, 6, 9}, 2, Kind::wait, 0, 6},
        {"an acquired one never counts", {false, true}, {8, 1}, 0, Kind::wait, 0, 8},
        {"all acquired", {true, true, true}, {0, 0, 0}, 10, Kind::none, 0, 0},
        {"no images", {}, {}, 0, Kind::none, 0, 0},
    };
    for (const Case& c : cases) {
        const AcquireChoice choice = chooseImage(c.acquired, c.release, c.copied);
        EXPECT_EQ(choice.kind, c.kind) << c.name;
        // For none, index and waitValue carry no meaning; waitValue is checked only for a wait.
        if (c.kind == Kind::none) continue;
        EXPECT_EQ(choice.index, c.index) << c.name;
        if (c.kind == Kind::wait) {
            EXPECT_EQ(choice.waitValue, c.waitValue) << c.name;
        }
    }
}

// Only a zero timeout gives VK_NOT_READY; 1 ns and UINT64_MAX alike give VK_TIMEOUT.
TEST(RemoteRules, NoImageIsNotReadyForAZeroTimeoutElseTimeout) {
    EXPECT_EQ(noImageAnswer(0), VK_NOT_READY);
    EXPECT_EQ(noImageAnswer(1), VK_TIMEOUT);
    EXPECT_EQ(noImageAnswer(UINT64_MAX), VK_TIMEOUT);
}

// Only a wait for the upload that last read the host slot that ran out
// leaves the slot untouchable; a failed wait is the worker's to report.
TEST(RemoteRules, OnlyATimedOutSlotWaitDropsTheFrame) {
    // Of these results only VK_TIMEOUT keeps the frame out of the host slot; success and both
    // errors copy.
    struct Wait {
        VkResult result;
        bool copies;
    };
    for (const Wait& w : std::vector<Wait>{{VK_SUCCESS, true},
                                           {VK_TIMEOUT, false},
                                           {VK_ERROR_DEVICE_LOST, true},
                                           {VK_ERROR_EXTENSION_NOT_PRESENT, true}})
        EXPECT_EQ(copiesIntoHostSlot(w.result), w.copies) << w.result;
}

// rememberPresentId ignores id 0 and overwrites a known id in place. Past kMaxPresentIds entries
// it drops the smallest id, which can be the one just added.
TEST(RemoteRules, PresentIds) {
    std::map<std::uint64_t, std::uint64_t> ids;
    rememberPresentId(ids, 0, 1);
    EXPECT_TRUE(ids.empty()) << "id 0 names no present";

    // Keys are 10, 20, 30 and so on, leaving 5 below every key for the eviction check.
    for (std::uint64_t id = 1; id <= kMaxPresentIds; ++id)
        rememberPresentId(ids, id * 10, id);
    ASSERT_EQ(ids.size(), kMaxPresentIds);
    rememberPresentId(ids, 20, 99);  // an id seen again is overwritten, nothing dropped
    EXPECT_EQ(ids.size(), kMaxPresentIds);
    EXPECT_EQ(ids.at(20), 99u);

    rememberPresentId(ids, 5, 100);  // the 65th: the smallest id goes, even the new one
    EXPECT_EQ(ids.size(), kMaxPresentIds);
    EXPECT_FALSE(ids.contains(5));
    EXPECT_TRUE(ids.contains(10));

    // With 5 gone, 10 is now the smallest key and is the one 1000 pushes out.
    rememberPresentId(ids, 1000, 101);
    EXPECT_EQ(ids.size(), kMaxPresentIds);
    EXPECT_FALSE(ids.contains(10));
    EXPECT_EQ(ids.at(1000), 101u);
}

// Facts under which decideRemote builds the remote swapchain; every mode and extension case starts
// from a fresh copy and changes only what it tests.
RemoteFacts wanting() {
    RemoteFacts facts;
    facts.active = true;
    facts.frameGen = true;
    facts.frameGenReady = true;
    facts.hasGameDevice = true;
    facts.canShareFrames = true;
    facts.hostMemoryImport = true;
    facts.displayOnFrameGenGpu = true;
    // The two GPU ids differ, so the frame generation GPU is not the game's own.
    facts.frameGenGpu = "00000000000000000000000000000001";
    facts.gameGpu = "00000000000000000000000000000000";
    facts.windowKnown = true;
    // Both extensions are among those the extension test below expects to pass.
    facts.enabledExtensions = {"VK_KHR_swapchain", "VK_KHR_present_id"};
    return facts;
}

// Every notAsked case carries an empty reason and every refusal a fixed message. The cases that
// change two fields fix the order of checks: an unknown window is reported before native Wayland,
// and scaling ends the decision as notAsked before the window is looked at.
TEST(RemoteRules, ModeChoice) {
    using Kind = RemoteDecision::Kind;
    struct Case {
        const char* name;
        // Each case gives a captureless lambda, which converts to this plain function pointer.
        void (*change)(RemoteFacts&);
        Kind kind;
        std::string reason;
    };
    const std::string wayland =
        "native Wayland windows aren't supported yet (X11/XWayland are; "
        "KESTRELUNE_REMOTE_WAYLAND=1 to try)";
    const std::string unknownWindow =
        "the game's window is unknown (surface created before the layer loaded)";
    const std::vector<Case> cases{
        {"everything in place", [](RemoteFacts&) {}, Kind::build, ""},
        {"not hooked", [](RemoteFacts& f) { f.active = false; }, Kind::notAsked, ""},
        {"frame generation off", [](RemoteFacts& f) { f.frameGen = false; }, Kind::notAsked, ""},
        {"frame generation not ready", [](RemoteFacts& f) { f.frameGenReady = false; },
         Kind::notAsked, ""},
        {"no game device", [](RemoteFacts& f) { f.hasGameDevice = false; }, Kind::notAsked, ""},
        {"can't share frames", [](RemoteFacts& f) { f.canShareFrames = false; }, Kind::notAsked,
         ""},
        {"no host memory import", [](RemoteFacts& f) { f.hostMemoryImport = false; },
         Kind::notAsked, ""},
        {"display on the game's GPU", [](RemoteFacts& f) { f.displayOnFrameGenGpu = false; },
         Kind::notAsked, ""},
        {"no frame generation GPU", [](RemoteFacts& f) { f.frameGenGpu.clear(); }, Kind::notAsked,
         ""},
        {"the game's own GPU", [](RemoteFacts& f) { f.frameGenGpu = f.gameGpu; }, Kind::notAsked,
         ""},
        {"scaling", [](RemoteFacts& f) { f.scaling = 1; }, Kind::notAsked, ""},
        {"window unknown", [](RemoteFacts& f) { f.windowKnown = false; }, Kind::refused,
         unknownWindow},
        {"unknown window before Wayland",
         [](RemoteFacts& f) {
             f.windowKnown = false;
             f.nativeWayland = true;
         },
         Kind::refused, unknownWindow},
        {"native Wayland", [](RemoteFacts& f) { f.nativeWayland = true; }, Kind::refused, wayland},
        {"native Wayland allowed",
         [](RemoteFacts& f) {
             f.nativeWayland = true;
             f.remoteWaylandAllowed = true;
         },
         Kind::build, ""},
        {"low latency", [](RemoteFacts& f) { f.enabledExtensions.push_back("VK_NV_low_latency2"); },
         Kind::refused,
         "the game enabled VK_NV_low_latency2, whose swapchain commands would reach the driver "
         "with a swapchain it doesn't know"},
        {"the scaling check comes before the window",
         [](RemoteFacts& f) {
             f.scaling = 2;
             f.windowKnown = false;
         },
         Kind::notAsked, ""},
    };
    for (const Case& c : cases) {
        RemoteFacts facts = wanting();
        c.change(facts);
        const RemoteDecision decision = decideRemote(facts);
        EXPECT_EQ(decision.kind, c.kind) << c.name;
        EXPECT_EQ(decision.reason, c.reason) << c.name;
    }
}

// Each of these has a command taking a swapchain handle that the layer's
// command table leaves to the driver; none of the others has one.
TEST(RemoteRules, ExtensionsWithSwapchainCommandsTheLayerDoesNotAnswer) {
    struct Case {
        const char* extension;
        bool refused;
    };
    const std::vector<Case> cases{
        {"VK_NV_low_latency2", true},
        {"VK_AMD_display_native_hdr", true},
        {"VK_EXT_full_screen_exclusive", true},
        {"VK_KHR_swapchain_maintenance1", true},
        {"VK_KHR_display_swapchain", true},
        {"VK_KHR_swapchain", false},
        {"VK_EXT_swapchain_maintenance1", false},
        {"VK_KHR_present_wait", false},
        {"VK_KHR_present_wait2", false},
        {"VK_KHR_present_id", false},
        {"VK_GOOGLE_display_timing", false},
        {"VK_EXT_display_control", false},
        {"VK_EXT_hdr_metadata", false},
        {"VK_KHR_shared_presentable_image", false},
        {"VK_EXT_present_timing", false},
    };
    // Each extension is added on top of wanting's list, so only it can cause a refusal, and a
    // refusal's reason must name it.
    for (const Case& c : cases) {
        RemoteFacts facts = wanting();
        facts.enabledExtensions.push_back(c.extension);
        const RemoteDecision decision = decideRemote(facts);
        EXPECT_EQ(decision.kind == RemoteDecision::Kind::refused, c.refused) << c.extension;
        if (c.refused) {
            EXPECT_NE(decision.reason.find(c.extension), std::string::npos) << decision.reason;
        }
    }
}

}  // namespace
}  // namespace kestrelune::layer
