// The report lines of the commands, from plain records.
#include <gtest/gtest.h>

#include "cli/gpus_command.h"
#include "cli/hook_command.h"
#include "cli/layer_command.h"
#include "cli/profiles_command.h"

namespace kestrelune::cli {
namespace {

// Every field of this profile is set away from its built-in value. In the expected line,
// presentMode 2 prints as "mailbox", scaling 1 as "fsr1", and renderScale 0.67 as "67%".
config::Profile gameProfile() {
    config::Profile p;
    p.name = "Elden Ring";
    p.match = {"eldenring.exe", "start_protected_game.exe"};
    p.frameGen = false;
    p.multiplier = 3;
    p.flowScale = 0.75;
    p.performanceMode = true;
    p.hdr = true;
    p.presentMode = 2;
    p.scaling = 1;
    p.renderScale = 0.67;
    return p;
}

// Each line has the name padded to a fixed column, then frame generation, the multiplier, the flow
// scale to two decimals, perf, hdr and the present-mode word. After "|" come the scaling word and
// the render scale as a whole percent, then each match in brackets and an optional adaptive part.
TEST(CliProfileLine, PrintsEachPieceInOrder) {
    struct Case {
        const char* what;
        config::Profile profile;
        std::string line;
    };
    config::Profile adaptive = config::Profile{};
    adaptive.adaptive = true;
    adaptive.maxMultiplier = 4;
    config::Profile adaptiveFloor = adaptive;
    // The floor is printed without decimals, so 47.6 appears as "48 fps". It is shown only when
    // set; the case without a floor leaves out the "real frames only" part.
    adaptiveFloor.minBaseFps = 47.6;
    config::Profile unknown = config::Profile{};
    // Values outside the word tables print "?" and do not stop the line.
    unknown.presentMode = 7;
    unknown.scaling = -1;
    const Case cases[] = {
        {"defaults", config::Profile{},
         "  Default              fg on   2x flow 1.00 perf off hdr off fifo | scaling off 100%\n"},
        {"game with matches", gameProfile(),
         "  Elden Ring           fg off  3x flow 0.75 perf on  hdr on  mailbox | scaling fsr1 67%"
         " [eldenring.exe] [start_protected_game.exe]\n"},
        {"adaptive without a floor", adaptive,
         "  Default              fg on   2x flow 1.00 perf off hdr off fifo | scaling off 100%"
         " | adaptive up to 4x\n"},
        {"adaptive with a floor", adaptiveFloor,
         "  Default              fg on   2x flow 1.00 perf off hdr off fifo | scaling off 100%"
         " | adaptive up to 4x, real frames only below 48 fps\n"},
        {"values outside the tables", unknown,
         "  Default              fg on   2x flow 1.00 perf off hdr off ? | scaling ? 100%\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(profileLine(c.profile), c.line) << c.what;
}

// vendor 0 and type 0 give "AMD" and "Discrete" through the word tables tested below. vendorId and
// deviceId are printed as hex pairs, as in "(1002:747e)".
gpu::GpuInfo discreteGpu() {
    gpu::GpuInfo g;
    g.name = "AMD Radeon RX 7800 XT";
    g.vendor = 0;
    g.type = 0;
    g.vendorId = 0x1002;
    g.deviceId = 0x747e;
    g.driverName = "radv";
    g.driverVersion = "Mesa 24.0.1";
    g.apiVersion = "1.3.274";
    // 16 << 30 bytes is 17179869184, which is shown as "16.0 GiB".
    g.deviceLocalBytes = 16ull << 30;
    for (int i = 0; i < 16; ++i)
        g.uuid[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 17);
    g.pciAddress = "0000:03:00.0";
    g.fp16 = g.extMemoryFd = g.dmaBuf = g.extSemaphoreFd = g.drmFormatModifier = true;
    g.extMemoryHost = true;
    g.minImportedHostPointerAlignment = 4096;
    return g;
}

TEST(CliGpuReport, DiscreteGpuWithEverything) {
    EXPECT_EQ(gpuReport({discreteGpu()}),
              "[0] AMD Radeon RX 7800 XT\n"
              "    vendor   AMD (1002:747e), Discrete\n"
              "    driver   radv Mesa 24.0.1, Vulkan 1.3.274\n"
              "    memory   16.0 GiB device-local\n"
              "    pci      0000:03:00.0\n"
              "    uuid     00112233445566778899aabbccddeeff\n"
              "    fp16 yes | ext. memory yes | dma-buf yes | ext. semaphores yes | drm modifiers "
              "yes\n"
              "    host memory import yes (alignment 4096)\n"
              "    frame generation: supported, dual-GPU sharing: supported\n");
}

// The cases show these rules. A CPU-type device gets neither feature whatever its flags are.
// Without semaphore sharing, frame generation is lost but dual-GPU sharing is not. Without both
// memory sharing and host import, dual-GPU sharing is lost as well.
TEST(CliGpuReport, CapabilitiesDecideTheVerdicts) {
    struct Case {
        const char* what;
        int type;
        bool memoryFd, semaphoreFd, hostImport;
        const char* verdict;
    };
    const Case cases[] = {
        {"all on a discrete GPU", 0, true, true, true,
         "frame generation: supported, dual-GPU sharing: supported"},
        {"a CPU device, whatever it has", 3, true, true, true,
         "frame generation: NOT supported, dual-GPU sharing: not supported"},
        {"no semaphore sharing", 1, true, false, true,
         "frame generation: NOT supported, dual-GPU sharing: supported"},
        {"no memory sharing, no host import", 2, false, true, false,
         "frame generation: NOT supported, dual-GPU sharing: not supported"},
    };
    for (const Case& c : cases) {
        // The case starts from the full discrete GPU, so every other capability stays on and only
        // the type and these three flags change.
        gpu::GpuInfo g = discreteGpu();
        g.type = c.type;
        g.extMemoryFd = c.memoryFd;
        g.extSemaphoreFd = c.semaphoreFd;
        g.extMemoryHost = c.hostImport;
        // The verdict has to be found as a whole indented line ending in a newline.
        EXPECT_NE(gpuReport({g}).find(std::string("    ") + c.verdict + "\n"), std::string::npos)
            << c.what;
    }
}

TEST(CliGpuReport, IndexesEveryGpuAndLeavesOutAnUnknownPciAddress) {
    gpu::GpuInfo cpu = discreteGpu();
    cpu.name = "llvmpipe (LLVM 15.0.6, 256 bits)";
    cpu.vendor = 6;
    cpu.type = 3;
    // A vendor id wider than four hex digits prints in full as "10005", and device id 0 is padded
    // to "0000".
    cpu.vendorId = 0x10005;
    cpu.deviceId = 0;
    cpu.pciAddress.clear();
    // 1536 << 20 bytes is 1.5 GiB, which is shown with one decimal.
    cpu.deviceLocalBytes = 1536ull << 20;
    const std::string report = gpuReport({discreteGpu(), cpu});
    EXPECT_NE(report.find("\n[1] llvmpipe (LLVM 15.0.6, 256 bits)\n"
                          "    vendor   Software (10005:0000), CPU\n"),
              std::string::npos);
    // Memory followed directly by uuid shows that the pci line is left out when the address is
    // empty.
    EXPECT_NE(report.find("    memory   1.5 GiB device-local\n    uuid"), std::string::npos);
    // The search for "pci" starts at "[1]" so that the first GPU's pci line does not count.
    EXPECT_EQ(report.find("pci", report.find("[1]")), std::string::npos);
}

TEST(CliGpuReport, VendorAndTypeWords) {
    const char* vendors[] = {"AMD", "NVIDIA", "Intel", "Apple", "Qualcomm", "Arm", "Software"};
    for (int i = 0; i < 7; ++i)
        EXPECT_STREQ(vendorWord(i), vendors[i]);
    // Indices 0 to 6 name vendors; 7, and any negative index, give "Other".
    EXPECT_STREQ(vendorWord(7), "Other");
    EXPECT_STREQ(vendorWord(-1), "Other");
    const char* types[] = {"Discrete", "Integrated", "Virtual", "CPU"};
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(gpuTypeWord(i), types[i]);
    // Type indices 0 to 3 have words; anything above gives "Other".
    EXPECT_STREQ(gpuTypeWord(4), "Other");
    EXPECT_STREQ(gpuTypeWord(99), "Other");
}

TEST(CliInstallStatusReport, InstalledLineAndSystemLine) {
    struct Case {
        const char* what;
        install::LayerInstallStatus status;
        std::string report;
    };
    // Only the manifest path is set. An empty library prints the "not found" note, and installed
    // prints "no".
    install::LayerInstallStatus none;
    none.manifest = "/h/.local/share/vulkan/implicit_layer.d/VkLayer_kestrelune.json";
    install::LayerInstallStatus here = none;
    here.library = "/opt/k/lib/libVkLayer_kestrelune.so";
    here.installed = true;
    here.pointsHere = true;
    here.recordedLibrary = here.library.string();
    install::LayerInstallStatus elsewhere = here;
    // Because pointsHere is false, the recorded library is shown after "points to", and the system
    // flag adds one more line.
    elsewhere.pointsHere = false;
    elsewhere.recordedLibrary = "/other/libVkLayer_kestrelune.so";
    elsewhere.systemManifest = true;
    install::LayerInstallStatus noKey = here;
    noKey.pointsHere = false;
    // An empty recorded library still prints "(points to )", with nothing between the words and
    // the bracket.
    noKey.recordedLibrary.clear();
    const std::string manifestLine =
        "manifest  /h/.local/share/vulkan/implicit_layer.d/VkLayer_kestrelune.json\n";
    const Case cases[] = {
        {"nothing found or installed", none,
         "library   (not found next to this program)\n" + manifestLine + "installed no\n"},
        {"installed here", here,
         "library   /opt/k/lib/libVkLayer_kestrelune.so\n" + manifestLine + "installed yes\n"},
        {"another copy, and a system manifest", elsewhere,
         "library   /opt/k/lib/libVkLayer_kestrelune.so\n" + manifestLine +
             "installed yes (points to /other/libVkLayer_kestrelune.so)\n"
             "system    a system-wide manifest is also installed\n"},
        {"a manifest without library_path", noKey,
         "library   /opt/k/lib/libVkLayer_kestrelune.so\n" + manifestLine +
             "installed yes (points to )\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(installStatusReport(c.status), c.report) << c.what;
}

TEST(CliHookListReport, EmptyListExplainsHowProgramsGetTheLayer) {
    // An empty list prints only this sentence, with no column header.
    EXPECT_EQ(hookListReport({}),
              "No hookable programs. Programs get the layer when they start while it is "
              "installed in click-to-hook mode (kestrelune-cli layer install).\n");
}

TEST(CliHookListReport, RowsInListOrderWithTheirDetails) {
    // When active is false the state is "idle" and the profile is not printed. The note still
    // appears after "  ! ".
    hook::HookStatus idle;
    idle.pid = 4242;
    idle.process = "vkcube";
    idle.width = 500;
    idle.height = 500;
    idle.profile = "ignored while idle";
    idle.note = "frame generation could not start: no memory";
    // An active entry with no size and no frame rate shows "0x0" and no fps part.
    hook::HookStatus starting;
    starting.pid = 17;
    starting.process = "Game.exe";
    starting.active = true;
    starting.profile = "Default";
    hook::HookStatus running = starting;
    running.pid = 123456;
    running.width = 2560;
    running.height = 1440;
    // 59.5 prints as 60 and 118.49 as 118; both rates are whole numbers.
    running.fps = 59.5;
    running.outputFps = 118.49;
    EXPECT_EQ(hookListReport({idle, starting, running}),
              "  PID     PROGRAM                      SIZE        STATE  DETAILS\n"
              "  4242    vkcube                        500x500    idle     ! frame generation "
              "could not start: no memory\n"
              "  17      Game.exe                        0x0      hooked profile Default\n"
              "  123456  Game.exe                     2560x1440   hooked profile Default, 60 -> "
              "118 fps\n");
}

// Control bytes in the process, profile and note fields are printed as \x escapes, so ESC, BEL and
// CR reach the terminal as plain text.
TEST(CliHookListReport, TextsFromStatusFilesCannotDriveTheTerminal) {
    hook::HookStatus h;
    h.pid = 7;
    h.process = "evil\x1b]0;owned\x07";
    h.active = true;
    h.profile = "P\x1b[2J";
    h.note = "bad\rnote";
    EXPECT_EQ(hookListReport({h}),
              "  PID     PROGRAM                      SIZE        STATE  DETAILS\n"
              "  7       evil\\x1b]0;owned\\x07            0x0      hooked profile P\\x1b[2J  ! "
              "bad\\x0dnote\n");
}

TEST(CliParseDecimal, ReadsLikeTheCommandLineExpects) {
    struct Case {
        const char* text;
        int value;
    };
    // As the cases show, leading spaces and a sign are accepted and reading stops at the first
    // non-digit ("12abc" gives 12, "0x10" gives 0). Text with no digits gives 0, and values beyond
    // int are clamped to INT_MAX or INT_MIN.
    const Case cases[] = {{"1234", 1234},
                          {"0", 0},
                          {"abc", 0},
                          {"", 0},
                          {"12abc", 12},
                          {"-5", -5},
                          {" 7", 7},
                          {"0x10", 0},
                          {"99999999999999", 2147483647},
                          {"-99999999999999", -2147483647 - 1}};
    for (const Case& c : cases)
        EXPECT_EQ(parseDecimal(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace kestrelune::cli
