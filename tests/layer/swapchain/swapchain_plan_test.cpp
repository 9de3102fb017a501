// What swapchain creation decides from the copied settings and the
// surface's answers, as tables.
#include <gtest/gtest.h>

#include <cstring>

#include "layer/swapchain/swapchain_plan.h"

namespace kestrelune::layer {
namespace {

// Each row is one profile; the rows fit a rule where adaptive profiles take the shown count from
// maxMultiplier, fixed ones from multiplier, and either is held to 2..8. For example, fixed 12
// gives 8, fixed 1 gives 2, adaptive with maximum 1 gives 2, and adaptive with maximum 20 gives 8.
TEST(SwapchainPlan, FrameCountsFollowTheMultiplierOrTheAdaptiveMaximum) {
    struct Case {
        bool adaptive;
        std::int32_t multiplier;
        std::int32_t maxMultiplier;
        std::uint32_t shown;
    };
    // Rows such as {false, 8, 2, 8} and {true, 2, 8, 8} show that the field the other mode reads
    // has no effect on the result.
    const Case cases[] = {
        {false, 2, 6, 2}, {false, 12, 6, 8}, {true, 12, 4, 4}, {true, 2, 8, 8},
        {false, 1, 6, 2}, {true, 3, 1, 2},   {false, 8, 2, 8}, {true, 20, 20, 8},
    };
    for (const Case& c : cases) {
        config::Profile profile;
        profile.adaptive = c.adaptive;
        profile.multiplier = c.multiplier;
        profile.maxMultiplier = c.maxMultiplier;
        // frameCountsOf reads only the three fields set here; the rest of the profile keeps its
        // defaults.
        const FrameCounts counts = frameCountsOf(profile);
        EXPECT_EQ(counts.shown, c.shown) << c.adaptive << " " << c.multiplier;
        // In every row the generated count is one less than the shown count: shown 8 means 7
        // generated frames for each game frame.
        EXPECT_EQ(counts.generated, c.shown - 1);
    }
}

// Words 0 to 3 name the four Vulkan modes in this order. Any other word falls back to FIFO,
// whether just past the range (4), negative (-1) or far off (1000).
TEST(SwapchainPlan, PresentModeWordsMapToVulkanModesAndUnknownOnesToFifo) {
    const std::pair<config::PresentMode, VkPresentModeKHR> cases[] = {
        {0, VK_PRESENT_MODE_FIFO_KHR},    {1, VK_PRESENT_MODE_FIFO_RELAXED_KHR},
        {2, VK_PRESENT_MODE_MAILBOX_KHR}, {3, VK_PRESENT_MODE_IMMEDIATE_KHR},
        {4, VK_PRESENT_MODE_FIFO_KHR},    {-1, VK_PRESENT_MODE_FIFO_KHR},
        {1000, VK_PRESENT_MODE_FIFO_KHR},
    };
    for (const auto& [word, mode] : cases)
        EXPECT_EQ(requestedPresentMode(word), mode) << word;
    // Only the two FIFO modes count as V-Sync; mailbox and immediate present without waiting for a
    // refresh.
    EXPECT_TRUE(isVsync(VK_PRESENT_MODE_FIFO_KHR));
    EXPECT_TRUE(isVsync(VK_PRESENT_MODE_FIFO_RELAXED_KHR));
    EXPECT_FALSE(isVsync(VK_PRESENT_MODE_MAILBOX_KHR));
    EXPECT_FALSE(isVsync(VK_PRESENT_MODE_IMMEDIATE_KHR));
}

// presentStage is the highest of the bits 1, 2 and 4 that the surface reports: 0xF gives 4, and
// 0x3 gives 2. When none of those bits is set, timing feedback is off and the stage stays 1. When
// timing is unsupported, everything is off and the stage is 0, whatever the surface reports.
TEST(SwapchainPlan, PresentTimingProbePicksTheLatestStageTheSurfaceReports) {
    struct Case {
        VkBool32 supported;
        VkBool32 relative;
        VkPresentStageFlagsEXT stages;
        TimingProbe expected;
    };
    // targetTimes follows presentAtRelativeTimeSupported, but only while presentTiming is
    // supported. The first row has relative support and still gets no target times.
    const Case cases[] = {
        {VK_FALSE, VK_TRUE, 0xF, {false, 0, false}},
        {VK_TRUE, VK_FALSE, 0xF, {true, 4, false}},
        {VK_TRUE, VK_TRUE, 0x4, {true, 4, true}},
        {VK_TRUE, VK_FALSE, 0x3, {true, 2, false}},
        {VK_TRUE, VK_TRUE, 0x1, {true, 1, true}},
        // Only the visible-pixel stage: no stage the pacer reads, so no
        // feedback, but target times still count.
        {VK_TRUE, VK_TRUE, 0x8, {false, 1, true}},
        {VK_TRUE, VK_FALSE, 0x0, {false, 1, false}},
    };
    for (const Case& c : cases) {
        // The value-initialised struct leaves every field that is not set below at zero or false.
        VkPresentTimingSurfaceCapabilitiesEXT caps{};
        caps.presentTimingSupported = c.supported;
        // The absolute flag is true in every row, so only the relative flag can turn target times
        // on or off.
        caps.presentAtAbsoluteTimeSupported = VK_TRUE;  // not what the pacer uses
        caps.presentAtRelativeTimeSupported = c.relative;
        caps.presentStageQueries = c.stages;
        const TimingProbe probe = timingProbeOf(caps);
        EXPECT_EQ(probe.presentTiming, c.expected.presentTiming) << c.stages;
        EXPECT_EQ(probe.presentStage, c.expected.presentStage) << c.stages;
        EXPECT_EQ(probe.targetTimes, c.expected.targetTimes) << c.stages;
    }
}

// The rows fit game plus extra plus shown, held to the larger of the game's count and 8, then to
// the surface's maximum when that is nonzero. For example, 10+0+8 = 18 is held to 10, and 2+0+2 =
// 4 is held to 3 by a maximum of 3.
TEST(SwapchainPlan, ImageCountMakesRoomForTheShownFramesWithinBothCaps) {
    struct Case {
        std::uint32_t game;
        std::uint32_t extra;
        std::uint32_t shown;
        std::uint32_t surfaceMax;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {3, 0, 3, 0, 6},    // same GPU, M 3; a surface maximum of 0 lowers nothing
        {3, 0, 8, 0, 8},    // capped at max(3, 8)
        {10, 0, 8, 0, 10},  // a game asking for many keeps them
        {3, 0, 3, 5, 5},    // the surface's maximum lowers it
        {3, 1, 3, 0, 7},    // dual-GPU adds one before the cap
        {3, 1, 8, 0, 8},   {2, 0, 2, 3, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(generatingImageCount(c.game, c.extra, c.shown, c.surfaceMax), c.expected)
            << c.game << "+" << c.extra << "+" << c.shown << " max " << c.surfaceMax;

    // The GPU texts are compared only as strings; their contents are never parsed here.
    const std::string game = "00112233445566778899aabbccddeeff";
    // An empty selected-GPU text means no second GPU, so no extra image is added.
    EXPECT_EQ(dualGpuExtraImage("", game), 0u);
    EXPECT_EQ(dualGpuExtraImage(game, game), 0u);
    EXPECT_EQ(dualGpuExtraImage("ffeeddccbbaa99887766554433221100", game), 1u);
    // GPU texts are compared byte for byte.
    EXPECT_EQ(dualGpuExtraImage("00112233445566778899AABBCCDDEEFF", game), 1u);
}

// All 16 combinations of the four flags are tried; only bits == 15, with every flag set, may want
// frame generation.
TEST(SwapchainPlan, FrameGenerationIsWantedOnlyWhenAllFourHold) {
    for (int bits = 0; bits < 16; ++bits) {
        // Bit 0 is active, bit 1 is frameGen, bit 2 is ready and bit 3 is share.
        const bool active = bits & 1, frameGen = bits & 2, ready = bits & 4, share = bits & 8;
        EXPECT_EQ(frameGenerationWanted(active, frameGen, ready, share), bits == 15) << bits;
    }
}

// The line is built from three parts: "fixed" or "adaptive (fills the refresh rate)", an optional
// " with V-Sync", and a present-timing part. The second row shows that target times without
// present timing still read "unavailable".
TEST(SwapchainPlan, PacingLineTexts) {
    struct Case {
        bool adaptive, vsync, timing, targets;
        const char* line;
    };
    const Case cases[] = {
        {false, false, false, false, "pacing: fixed, present timing unavailable"},
        {true, true, false, true,
         "pacing: adaptive (fills the refresh rate) with V-Sync, present timing unavailable"},
        {false, true, true, false, "pacing: fixed with V-Sync, present timing on (feedback)"},
        {true, false, true, true,
         "pacing: adaptive (fills the refresh rate), present timing on (feedback + target "
         "times)"},
    };
    for (const Case& c : cases) {
        PacerConfig pacer;
        pacer.adaptive = c.adaptive;
        pacer.vsync = c.vsync;
        pacer.presentTiming = c.timing;
        pacer.targetTimes = c.targets;
        EXPECT_EQ(pacingLine(pacer), c.line);
    }
}

// nullopt means keep the stored note and an empty string means clear it. Per the rows, a missing
// frame share replaces even a pending note, a pending note beats clearing and beats an unhooked or
// off state, and not ready keeps the current note or supplies a default text.
TEST(SwapchainPlan, NoteAfterCreation) {
    const std::string cantShare =
        "this GPU driver can't share frames (external memory/timeline semaphores missing)";
    struct Case {
        const char* what;
        NoteFacts facts;
        std::optional<std::string> note;
    };
    // wanted is derived through frameGenerationWanted, so each row's facts agree with each other
    // the way creation would compute them.
    auto facts = [](bool active, bool frameGen, bool ready, bool share, const char* current,
                    const char* pending) {
        NoteFacts f;
        f.active = active;
        f.frameGen = frameGen;
        f.frameGenReady = ready;
        f.canShareFrames = share;
        f.wanted = frameGenerationWanted(active, frameGen, ready, share);
        f.currentNote = current;
        f.pending = pending;
        return f;
    };
    const Case cases[] = {
        {"unhooked leaves the note alone", facts(false, true, true, true, "old", ""), std::nullopt},
        {"frame generation off leaves it", facts(true, false, true, true, "old", ""), std::nullopt},
        {"wanted clears it", facts(true, true, true, true, "old", ""), std::string()},
        {"a pending note wins over clearing", facts(true, true, true, true, "old", "failed"),
         std::string("failed")},
        {"no sharing", facts(true, true, true, false, "old", ""), cantShare},
        {"no sharing replaces a pending note", facts(true, true, false, false, "", "earlier"),
         cantShare},
        {"not ready keeps the current note", facts(true, true, false, true, "config broke", ""),
         std::string("config broke")},
        {"not ready without a note", facts(true, true, false, true, "", ""),
         std::string("frame generation unavailable")},
        {"unhooked with a pending note", facts(false, true, true, true, "old", "display failed"),
         std::string("display failed")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(noteAfterCreation(c.facts), c.note) << c.what;
}

// The game's output says once why a hooked swapchain generates nothing.
TEST(SwapchainPlan, ANoteThatLeavesTheSwapchainWithoutFrameGenerationIsLoggedOnce) {
    // Readiness is fixed to true here, so only hooking, the profile's frame generation and sharing
    // decide wanted.
    auto facts = [](bool active, bool frameGen, bool share, const char* current) {
        NoteFacts f;
        f.active = active;
        f.frameGen = frameGen;
        f.frameGenReady = true;
        f.canShareFrames = share;
        f.wanted = frameGenerationWanted(active, frameGen, true, share);
        f.currentNote = current;
        return f;
    };
    const std::string cantShare =
        "this GPU driver can't share frames (external memory/timeline semaphores missing)";
    struct Case {
        const char* what;
        NoteFacts facts;
        std::string stored;
        bool logged;
    };
    // stored is the note kept after creation. Logging happens only when a hooked profile with
    // frame generation on ends without it and the stored note differs from currentNote, so a
    // repeated cantShare is logged once.
    const Case cases[] = {
        {"first swapchain without sharing", facts(true, true, false, ""), cantShare, true},
        {"it replaces another note", facts(true, true, false, "older"), cantShare, true},
        {"the next swapchain says the same", facts(true, true, false, cantShare.c_str()), cantShare,
         false},
        {"frame generation runs", facts(true, true, true, ""), "", false},
        {"a fallback note of a running generator", facts(true, true, true, ""),
         "dual-GPU needs host memory import on the game's GPU; using the game's GPU", false},
        {"frame generation off in the profile", facts(true, false, false, ""), "kept", false},
        {"not hooked", facts(false, true, false, ""), "kept", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(logsCreationNote(c.facts, c.stored), c.logged) << c.what;
}

TEST(SwapchainPlan, DualGpuIsRefusedBeforeItsDeviceForHostImportAndFormat) {
    // The accepted formats are the 8-bit RGBA, BGRA and ABGR layouts in unorm and sRGB, the two
    // 10-bit unorm packs and 16-bit float RGBA. Each refused format differs from one of these in
    // numeric type, bit width or ordering.
    const VkFormat accepted[] = {
        VK_FORMAT_R8G8B8A8_UNORM,           VK_FORMAT_R8G8B8A8_SRGB,
        VK_FORMAT_B8G8R8A8_UNORM,           VK_FORMAT_B8G8R8A8_SRGB,
        VK_FORMAT_A8B8G8R8_UNORM_PACK32,    VK_FORMAT_A8B8G8R8_SRGB_PACK32,
        VK_FORMAT_A2R10G10B10_UNORM_PACK32, VK_FORMAT_A2B10G10R10_UNORM_PACK32,
        VK_FORMAT_R16G16B16A16_SFLOAT,
    };
    for (VkFormat format : accepted) {
        EXPECT_TRUE(isDualGpuFormat(format)) << format;
        EXPECT_EQ(dualGpuRefusal(true, format), std::nullopt) << format;
    }
    const VkFormat refused[] = {VK_FORMAT_UNDEFINED,           VK_FORMAT_R5G6B5_UNORM_PACK16,
                                VK_FORMAT_B8G8R8A8_SNORM,      VK_FORMAT_R16G16B16A16_UNORM,
                                VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_A2R10G10B10_SNORM_PACK32};
    for (VkFormat format : refused) {
        EXPECT_FALSE(isDualGpuFormat(format)) << format;
        EXPECT_EQ(dualGpuRefusal(true, format),
                  "dual-GPU doesn't support this swapchain format yet; using the game's GPU")
            << format;
    }
    // Host memory import is asked about first.
    EXPECT_EQ(dualGpuRefusal(false, VK_FORMAT_R5G6B5_UNORM_PACK16),
              "dual-GPU needs host memory import on the game's GPU; using the game's GPU");
}

// A result name, even an empty one, goes inside the parentheses; nullopt instead means the
// selected GPU was not found.
TEST(SwapchainPlan, DualGpuFallbackNotes) {
    const std::string a = "00112233445566778899aabbccddeeff";
    const std::string b = "ffeeddccbbaa99887766554433221100";
    EXPECT_EQ(dualGpuFallbackNote("VK_ERROR_INITIALIZATION_FAILED"),
              "the selected frame generation GPU can't be used (VK_ERROR_INITIALIZATION_FAILED); "
              "using the game's GPU");
    EXPECT_EQ(dualGpuFallbackNote(""),
              "the selected frame generation GPU can't be used (); using the game's GPU");
    EXPECT_EQ(dualGpuFallbackNote(std::nullopt),
              "the selected frame generation GPU was not found; using the game's GPU");
    // An empty selection makes the game's GPU the generator; any other text is taken as it stands.
    EXPECT_EQ(generatorGpu("", a), a);
    EXPECT_EQ(generatorGpu(b, a), b);
}

// retryRequest must keep every byte of the game's request except oldSwapchain, which becomes null.
TEST(SwapchainPlan, TheRetryRequestIsTheGamesWithoutItsOldSwapchain) {
    VkSwapchainCreateInfoKHR game{};
    game.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    game.minImageCount = 3;
    game.imageExtent = {640, 360};
    game.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    game.presentMode = VK_PRESENT_MODE_IMMEDIATE_KHR;
    // An integer cast to a handle, so no real swapchain is needed; only whether it is cleared is
    // checked.
    game.oldSwapchain = reinterpret_cast<VkSwapchainKHR>(std::uintptr_t{0x77});
    const VkSwapchainCreateInfoKHR retry = retryRequest(game);
    EXPECT_EQ(retry.oldSwapchain, VK_NULL_HANDLE);
    // Putting the old handle back and comparing the raw bytes shows that every other field, sType
    // and pNext included, comes through unchanged.
    VkSwapchainCreateInfoKHR rest = retry;
    rest.oldSwapchain = game.oldSwapchain;
    EXPECT_EQ(std::memcmp(&rest, &game, sizeof game), 0);
}

}  // namespace
}  // namespace kestrelune::layer
