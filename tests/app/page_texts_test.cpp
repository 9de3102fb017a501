// What the Home, Games and Settings pages show, chosen from plain values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/pages/games_texts.h"
#include "app/pages/home_texts.h"
#include "app/pages/settings_texts.h"

namespace kestrelune::ui {
namespace {

// Builds an install status with a fixed manifest path; the library path is set only when `found`,
// and an installed layer records either that same path (when `pointsHere`) or a path of another
// copy, so "pointsHere" is read from the two paths agreeing.
install::LayerInstallStatus layerState(bool installed, bool pointsHere, bool systemManifest,
                                       bool alwaysOn, bool found) {
    install::LayerInstallStatus s;
    s.manifest = "/m/VkLayer_kestrelune.json";
    s.installed = installed;
    s.pointsHere = pointsHere;
    s.systemManifest = systemManifest;
    s.alwaysOn = alwaysOn;
    if (found) s.library = "/here/libVkLayer_kestrelune.so";
    if (installed) s.recordedLibrary = pointsHere ? s.library.string() : "/other/lib.so";
    return s;
}

// Walks every install state through both the hero hint and the layer tile; an empty hint means
// nothing is shown, and level 0 goes with the ready states while level 1 marks states that still
// ask for an action.
TEST(HomeTexts, LayerHintAndTileForEachInstallState) {
    const std::string after = "";
    const struct {
        const char* what;
        install::LayerInstallStatus layer;
        std::string hint, badge;
        int level;
        std::string tileHint, button;
    } cases[] = {
        {"nothing installed", layerState(false, false, false, false, true),
         "The Kestrelune layer isn't set up yet.", "Not set up", 1, "One click, per user, no root.",
         "Set up"},
        {"nothing, no library", layerState(false, false, false, false, false),
         "The Kestrelune layer isn't set up yet.", "Not set up", 1,
         "The layer wasn't found next to the app.", ""},
        {"system only", layerState(false, false, true, false, true), "", "Ready (system)", 0,
         "Installed by a package.", ""},
        {"here, always on", layerState(true, true, false, true, true), "", "Ready", 0,
         "Games started from now on can be hooked.", ""},
        {"here, launch option", layerState(true, true, false, false, true),
         "The layer is in launch-option mode: only games started with KESTRELUNE=1 can be "
         "hooked.",
         "Ready", 0, "Launch option mode: KESTRELUNE=1 %command%", ""},
        {"other copy", layerState(true, false, false, true, true),
         "The layer was set up from another copy of Kestrelune.", "Other copy", 1,
         "Set up from a different copy of Kestrelune.", "Use this copy"},
        {"other copy, no library", layerState(true, false, false, true, false), "", "Other copy", 1,
         "The layer wasn't found next to the app.", ""},
    };
    // SCOPED_TRACE tags each failure with the case name, since all cases share the same
    // assertions.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(heroLayerHint(c.layer), c.hint);
        const TileTexts tile = layerTile(c.layer);
        EXPECT_EQ(tile.badge, c.badge);
        EXPECT_EQ(tile.level, c.level);
        // The tile always carries exactly one hint line, whichever state it is in.
        EXPECT_EQ(tile.hints, std::vector<std::string>{c.tileHint});
        // The button is empty whenever clicking could not help: a system-wide install, a layer
        // already set up here, or a missing library even when the state is not ready.
        EXPECT_EQ(tile.button, c.button);
    }
}

// Both fd extensions are set together from one flag, while host memory has its own, so each GPU
// below differs in only these two capabilities.
gpu::GpuInfo gpuOf(const char* name, std::int32_t type, bool fds, bool host) {
    gpu::GpuInfo g;
    g.name = name;
    g.type = type;
    g.extMemoryFd = g.extSemaphoreFd = fds;
    g.extMemoryHost = host;
    return g;
}

// Checks the engine tile and the GPU tile over the same GPU lists; hints show device names with
// the trailing parenthesised part cut off, so "GPU A (RADV)" becomes "GPU A".
TEST(HomeTexts, EngineAndGpuTiles) {
    using T = gpu::GpuType;
    const gpu::GpuInfo cpu = gpuOf("llvmpipe (LLVM 15)", T::Cpu, true, true);
    const gpu::GpuInfo a = gpuOf("GPU A (RADV)", T::Discrete, true, true);
    const gpu::GpuInfo b = gpuOf("GPU B", T::Integrated, false, true);
    const gpu::GpuInfo c = gpuOf("GPU C", T::Integrated, true, false);
    const struct {
        std::vector<gpu::GpuInfo> gpus;
        const char* engine;
        const char* badge;
        int level;
        std::vector<std::string> hints;
    } cases[] = {
        {{}, "No suitable GPU", "None", 2, {"vkCreateInstance failed (-9)"}},
        {{cpu}, "No suitable GPU", "1 GPU", 0, {"llvmpipe"}},
        {{a}, "Ready", "1 GPU", 0, {"GPU A"}},
        {{a, b}, "Ready", "Dual-GPU ready", 0, {"GPU A", "GPU B"}},
        {{a, cpu}, "Ready", "2 GPUs", 0, {"GPU A", "llvmpipe"}},
        {{b, c}, "Ready", "2 GPUs", 0, {"GPU B", "GPU C"}},
    };
    config::Profile defaults;
    for (const auto& x : cases) {
        const TileTexts engine = engineTile(x.gpus, defaults);
        EXPECT_EQ(engine.badge, x.engine) << x.badge;
        // The engine tile has just two levels here: 0 when ready, 2 otherwise.
        EXPECT_EQ(engine.level, std::string(x.engine) == "Ready" ? 0 : 2);
        const TileTexts tile = gpusTile(x.gpus, "vkCreateInstance failed (-9)");
        EXPECT_EQ(tile.badge, x.badge);
        EXPECT_EQ(tile.level, x.level);
        EXPECT_EQ(tile.hints, x.hints) << x.badge;
    }
    // The last engine hint describes the default profile; a fixed multiplier of 3 reads "3x
    // fixed", and once adaptive is set the maximum multiplier, 5, is shown instead.
    defaults.multiplier = 3;
    EXPECT_EQ(engineTile({}, defaults).hints.back(), "Default: 3x fixed");
    defaults.adaptive = true;
    defaults.maxMultiplier = 5;
    EXPECT_EQ(engineTile({}, defaults).hints.back(), "Default: adaptive, up to 5x");
}

// Turns one hook status into the Size, State and FPS cells and a state colour; each status has
// profile "Fast" and height 720, so only the named arguments vary.
TEST(HomeTexts, RunningGameCells) {
    const auto entry = [](bool active, double fps, double output, const char* note,
                          std::uint32_t width) {
        hook::HookStatus s;
        s.active = active;
        s.profile = "Fast";
        s.fps = fps;
        s.outputFps = output;
        s.note = note;
        s.width = width;
        s.height = 720;
        return s;
    };
    const struct {
        hook::HookStatus entry;
        const char *size, *state, *fps;
        std::uint32_t colour;
    } cases[] = {
        {entry(true, 60, 144, "", 1280), "1280x720", "Hooked - Fast", "60 -> 144", 0xFFB7E76E},
        {entry(true, 60, 72, "", 1280), "1280x720", "Hooked - Fast", "60", 0xFFB7E76E},
        {entry(true, 60, 72.5, "", 0), "-", "Hooked - Fast", "60 -> 72", 0xFFB7E76E},
        {entry(true, 0, 144, "lost", 1), "1x720", "Hooked - Fast", "-", 0xFF4DD3FC},
        {entry(false, 60, 144, "", 1280), "1280x720", "Idle", "-", 0xFFC7A38E},
        {entry(false, 0, 0, "no swapchain", 0), "-", "Idle - problem", "-", 0xFF4DD3FC},
    };
    for (const auto& c : cases) {
        const RunningCells cells = runningCells(c.entry);
        EXPECT_EQ(cells.size, c.size);
        EXPECT_EQ(cells.state, c.state);
        EXPECT_EQ(cells.fps, c.fps) << c.entry.fps << " " << c.entry.outputFps;
        EXPECT_EQ(cells.stateColour, c.colour) << c.state;
    }
    // Zero games gets its own sentence; one and more differ only in "game" against "games".
    EXPECT_EQ(
        gameProfilesHint(0),
        "Every game uses the Default profile. Add games under Games to tune them one by one.");
    EXPECT_EQ(gameProfilesHint(1), "1 game with its own settings under Games.");
    EXPECT_EQ(gameProfilesHint(2), "2 games with their own settings under Games.");
}

TEST(HomeTexts, ProgramAndStateShareWhatTheOtherColumnsLeave) {
    // The State column gets its whole width if it fits beside the program names; otherwise it
    // takes what short program names leave, or half the room when both are long, and never less
    // than 0.
    const struct {
        float room, program, state, shown;
    } cases[] = {
        {500, 200, 300, 300},  // both fit
        {500, 100, 700, 400},  // short program names leave the rest to the State texts
        {500, 400, 700, 250},  // both too long: half each
        {500, 700, 100, 100},  // short State texts stay whole
        {500, 700, 260, 250}, {-40, 100, 100, 0},  // no room at all
    };
    for (const auto& c : cases)
        EXPECT_EQ(runningStateWidth(c.room, c.program, c.state), c.shown)
            << c.room << " " << c.program << " " << c.state;

    // The tooltip shows the state text only when the cell was cut, then the note on its own line;
    // with neither, it is empty.
    const struct {
        bool cut;
        const char* note;
        const char* tooltip;
    } tips[] = {
        {false, "", ""},
        {true, "", "Hooked - Fast"},
        {false, "lost", "lost"},
        {true, "lost", "Hooked - Fast\nlost"},
    };
    for (const auto& t : tips)
        EXPECT_EQ(runningCellTooltip("Hooked - Fast", t.cut, t.note), t.tooltip) << t.cut << t.note;
}

// In Settings the hint always lists the manifest, then the recorded library if installed, then
// this copy's library when it is not the one in use; the Install button is disabled when this copy
// is already installed or its library is missing.
TEST(SettingsTexts, BadgeHintAndButtonsForEachInstallState) {
    const struct {
        const char* what;
        install::LayerInstallStatus layer;
        std::string badge;
        int level;
        std::string hint;
        std::string button;
        bool enabled;
    } cases[] = {
        {"this copy", layerState(true, true, false, true, true), "Installed", 0,
         "Manifest: /m/VkLayer_kestrelune.json\nLibrary: /here/libVkLayer_kestrelune.so", "Install",
         false},
        {"other copy", layerState(true, false, false, true, true), "Installed from another copy", 1,
         "Manifest: /m/VkLayer_kestrelune.json\nLibrary: /other/lib.so\nThis copy: "
         "/here/libVkLayer_kestrelune.so",
         "Switch to this copy", true},
        {"system only", layerState(false, false, true, false, true), "Installed system-wide", 0,
         "Manifest: /m/VkLayer_kestrelune.json\nThis copy: /here/libVkLayer_kestrelune.so",
         "Install", true},
        {"nothing", layerState(false, false, false, false, true), "Not installed", 1,
         "Manifest: /m/VkLayer_kestrelune.json\nThis copy: /here/libVkLayer_kestrelune.so",
         "Install", true},
        {"no library", layerState(false, false, false, false, false), "Not installed", 1,
         "Manifest: /m/VkLayer_kestrelune.json\nThis copy's layer library was not found next to "
         "the app.",
         "Install", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const InstallBadge badge = installBadge(c.layer);
        EXPECT_EQ(badge.text, c.badge);
        EXPECT_EQ(badge.level, c.level);
        EXPECT_EQ(installHint(c.layer), c.hint);
        const InstallButton button = installButton(c.layer);
        EXPECT_EQ(button.label, c.button);
        EXPECT_EQ(button.enabled, c.enabled);
    }
}

TEST(GamesTexts, SteamLaunchOptionKeepsTheNameOutOfTheShell) {
    // Without a per-game profile the name is ignored and only the layer switch goes in front of
    // %command%.
    EXPECT_EQ(steamLaunchOption(false, "Ignored"), "KESTRELUNE=1 %command%");
    const struct {
        const char* name;
        const char* quoted;
    } cases[] = {
        {"Elden Ring", "Elden Ring"},
        {"It's 100% fun (2)", "It's 100% fun (2)"},
        {"$(rm -rf ~)", "\\$(rm -rf ~)"},
        {"`id`", "\\`id\\`"},
        {"a\"; reboot; \"", "a\\\"; reboot; \\\""},
        {"back\\slash", "back\\\\slash"},
        {"two\nlines\r", "two lines "},
        {"${HOME}", "\\${HOME}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(steamLaunchOption(true, c.name),
                  std::string("KESTRELUNE=1 KESTRELUNE_PROFILE=\"") + c.quoted + "\" %command%")
            << c.name;
    }
}

TEST(GamesTexts, PreviewsOfStoredValues) {
    // The second part is the multiplier minus one: 12 gives 11 generated frames.
    EXPECT_EQ(multiplierText(12), "12x  (11 generated per real frame)");
    EXPECT_EQ(multiplierText(2), "2x  (1 generated per real frame)");

    gpu::GpuInfo g;
    g.name = "Radeon (RADV)";
    // Only the last UUID byte is non-zero, so the id is 32 lowercase hex digits of all 16 bytes in
    // order.
    g.uuid[15] = 0xab;
    const std::string hex = "000000000000000000000000000000ab";
    // An empty id means the game's own GPU, a matching id shows the GPU name without its
    // parenthesised part, and an unknown id is echoed with "(not present)".
    EXPECT_EQ(frameGenGpuPreview("", {g}), "Same GPU as the game");
    EXPECT_EQ(frameGenGpuPreview(hex, {g}), "Radeon");
    EXPECT_EQ(frameGenGpuPreview("ffff", {g}), "ffff (not present)");

    // The three listed vendor IDs get their titles, and any other ID falls back to "other".
    EXPECT_STREQ(presetVendorTitle(0x10DE), "NVIDIA");
    EXPECT_STREQ(presetVendorTitle(0x1002), "AMD");
    EXPECT_STREQ(presetVendorTitle(0x8086), "Intel");
    EXPECT_STREQ(presetVendorTitle(0x5143), "other");
}

}  // namespace
}  // namespace kestrelune::ui
