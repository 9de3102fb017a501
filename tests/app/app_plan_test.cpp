// The settings app's decisions over plain values: the screenshot size, the
// renderer's choices, the read-back conversion, the portable refresh and
// the app state's lists.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/modes/portable_refresh.h"
#include "app/modes/screenshot_mode.h"
#include "app/render/readback.h"
#include "app/render/renderer_plan.h"
#include "app/state/app_state.h"

namespace kestrelune::ui {
namespace {

// An unset or empty text gives 1180x800, and a lone number sets only the width. A height that does
// not parse stays 800, text after the height is ignored and unparsable text keeps the default.
TEST(ScreenshotSize, FormsAndDefaults) {
    const struct {
        const char* text;
        int width, height;
    } cases[] = {
        {nullptr, 1180, 800},   {"", 1180, 800},
        {"640x360", 640, 360},  {"640", 640, 800},
        {"junk", 1180, 800},    {"320x180trailing", 320, 180},
        {"1x1", 1, 1},          {"16384x16384", 16384, 16384},
        {"800xjunk", 800, 800},
    };
    for (const auto& c : cases) {
        const ScreenshotSize size = parseScreenshotSize(c.text);
        EXPECT_EQ(size.width, c.width) << (c.text ? c.text : "(unset)");
        EXPECT_EQ(size.height, c.height) << (c.text ? c.text : "(unset)");
    }
}

// A side outside 1 to 16384 throws std::runtime_error whose message names both the range and the
// text given; a lone "0" is refused too.
TEST(ScreenshotSize, SidesOutsideTheRangeAreRefused) {
    for (const char* text : {"0x10", "10x0", "-5x100", "16385x10", "10x99999", "0"}) {
        try {
            parseScreenshotSize(text);
            ADD_FAILURE() << text << " was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("1 to 16384"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
        }
    }
}

// The first discrete GPU wins, else index 0, and an empty list gives nullopt. The graphics family
// is the first with the graphics bit, index 2 in the list of three.
TEST(RendererPlan, DiscreteGpuFirstElseTheFirstOne) {
    using T = VkPhysicalDeviceType;
    const struct {
        std::vector<T> types;
        std::optional<std::size_t> chosen;
    } cases[] = {
        {{VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU}, 1},
        {{VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU}, 0},
        {{VK_PHYSICAL_DEVICE_TYPE_CPU, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU}, 0},
        {{VK_PHYSICAL_DEVICE_TYPE_CPU}, 0},
        {{}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chooseGpu(c.types), c.chosen) << c.types.size();

    EXPECT_EQ(chooseGraphicsFamily({VK_QUEUE_COMPUTE_BIT, VK_QUEUE_TRANSFER_BIT,
                                    VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT}),
              2u);
    EXPECT_EQ(chooseGraphicsFamily({VK_QUEUE_COMPUTE_BIT}), std::nullopt);
}

// The second argument is a mask of allowed type indices. With 0b111 only type 2 has both host
// flags, 0b011 leaves it out, and 0b110 leaves out type 0, the only device-local one.
TEST(RendererPlan, MemoryTypeAllowedAndWithEveryWantedFlag) {
    VkPhysicalDeviceMemoryProperties properties{};
    properties.memoryTypeCount = 3;
    properties.memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    properties.memoryTypes[1].propertyFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    properties.memoryTypes[2].propertyFlags =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    const VkMemoryPropertyFlags host =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    EXPECT_EQ(chooseMemoryType(properties, 0b111, host), 2u);
    EXPECT_EQ(chooseMemoryType(properties, 0b011, host), std::nullopt);
    EXPECT_EQ(chooseMemoryType(properties, 0b110, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT),
              std::nullopt);
    EXPECT_EQ(chooseMemoryType(properties, 0b111, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT), 0u);
    // Bits past the type count name no type.
    EXPECT_EQ(chooseMemoryType(properties, 0b1000, 0), std::nullopt);
}

// Four bytes per pixel: 16384 squared times 4 is 1073741824, and 65535 squared times 4 is
// 17179344900, past 2^32. The conversion exchanges the first and third bytes of each pixel and
// sets alpha to 255.
TEST(Readback, SizesDoNotOverflowAndAlphaIsOpaque) {
    EXPECT_EQ(imageBytes(16384, 16384), 1073741824ull);
    EXPECT_EQ(imageBytes(65535, 65535), 17179344900ull);  // past 32 bits

    const std::uint8_t bgra[] = {1, 2, 3, 0, 10, 20, 30, 128};
    std::uint8_t rgba[8];
    bgraToOpaqueRgba(bgra, rgba, 2);
    const std::uint8_t expected[] = {3, 2, 1, 255, 30, 20, 10, 255};
    EXPECT_EQ(std::memcmp(rgba, expected, 8), 0);
}

// A refresh is due only when the layer is installed, the manifest records exactly this copy, it
// does not point at the running library and that library path is not empty. Each change below
// undoes one of these conditions.
TEST(PortableRefresh, OnlyAStaleCopyNamedByTheManifestIsRewritten) {
    const std::filesystem::path copy =
        "/home/u/.local/share/kestrelune/lib/libVkLayer_kestrelune.so";
    install::LayerInstallStatus stale;
    stale.installed = true;
    stale.recordedLibrary = copy.string();
    stale.library = "/tmp/.mount_x/usr/lib/libVkLayer_kestrelune.so";
    stale.pointsHere = false;
    EXPECT_TRUE(layerCopyNeedsRefresh(stale, copy));

    auto changed = [&](auto change) {
        install::LayerInstallStatus s = stale;
        change(s);
        return layerCopyNeedsRefresh(s, copy);
    };
    EXPECT_FALSE(changed([](auto& s) { s.installed = false; }));
    EXPECT_FALSE(changed([](auto& s) { s.pointsHere = true; }));
    EXPECT_FALSE(changed([](auto& s) { s.library.clear(); }));
    EXPECT_FALSE(changed([](auto& s) { s.recordedLibrary = "/opt/kestrelune/lib.so"; }));
}

// Hooked games come first; within each group names compare byte by byte, so "Beta" precedes "zeta"
// (upper case sorts first) and "al" precedes "alpha".
TEST(AppStateLists, RunningGamesHookedFirstThenByteWiseByName) {
    auto entry = [](const char* process, bool active) {
        hook::HookStatus s;
        s.process = process;
        s.active = active;
        return s;
    };
    std::vector<hook::HookStatus> running = {entry("alpha", false), entry("zeta", true),
                                             entry("Beta", true), entry("al", false)};
    sortRunningGames(running);
    std::vector<std::string> order;
    for (const auto& s : running)
        order.push_back(s.process);
    EXPECT_EQ(order, (std::vector<std::string>{"Beta", "zeta", "al", "alpha"}));
}

// Patterns are joined with ", ". A leading empty pattern adds nothing, while one in the middle
// leaves ", , ".
TEST(AppStateLists, MatchTextAndCutBuffers) {
    const struct {
        std::vector<std::string> patterns;
        const char* text;
    } cases[] = {
        {{"a.exe", "b"}, "a.exe, b"},
        {{"", "b"}, "b"},
        {{"a", "", "c"}, "a, , c"},
        {{}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(joinMatchList(c.patterns), c.text);

    // copyCut keeps at most 127 characters plus the terminator in the 128-byte buffer, and a
    // shorter string replaces the earlier contents entirely.
    std::array<char, 128> name{};
    copyCut(name, std::string(200, 'n'));
    EXPECT_EQ(std::strlen(name.data()), 127u);
    copyCut(name, "short");
    EXPECT_STREQ(name.data(), "short");
}

}  // namespace
}  // namespace kestrelune::ui
