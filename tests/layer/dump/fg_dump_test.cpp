/*
 * Unit tests for the frame-dump path, each checking one step on its own. writePpm turns four-byte
 * texels into a binary PPM, swapping red and blue for the BGRA formats. dumpSettings turns the
 * directory and frame texts from the environment into a DumpSettings, where frame 0 means no dump.
 * FrameDump collects one or more named PPM writes into a directory and, through finish, prints one
 * stderr line saying whether the whole frame was dumped. dumpRgba8 converts engine images of
 * several formats to the four-byte texels the writer takes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/dump_pixels.h"
#include "layer/dump/dump_settings.h"
#include "layer/dump/frame_dump.h"
#include "layer/dump/ppm_writer.h"
#include "tests/support/test_env.h"

namespace kestrelune::layer {
namespace {

namespace fs = std::filesystem;
using quorvane::motion::dumpRgba8;

// A 2x2 image whose every channel byte differs, so a swap or a dropped byte
// shows.
const std::vector<std::uint8_t> kPixels{10, 20, 30, 255, 40,  50,  60,  254,
                                        70, 80, 90, 253, 100, 110, 120, 252};

// Each format writes into the same file name, so each pass also overwrites the previous pass's
// output. The 11-byte header is followed by three bytes per texel, with alpha dropped. Streaming
// c.format names the failing case by its enum value.
TEST(PpmWriter, WritesHeaderAndRgbBytesSwappingRedAndBlueForBgraFormats) {
    test::TempDir dir;
    const std::string header = "P6\n2 2\n255\n";
    struct Case {
        VkFormat format;
        std::vector<std::uint8_t> rgb;
    };
    // The RGB bytes of kPixels in memory order, and below them the same bytes with the first and
    // third byte of each texel exchanged.
    const std::vector<std::uint8_t> straight{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    const std::vector<std::uint8_t> swapped{30, 20, 10, 60, 50, 40, 90, 80, 70, 120, 110, 100};
    for (const Case& c : std::vector<Case>{{VK_FORMAT_R8G8B8A8_UNORM, straight},
                                           {VK_FORMAT_R8G8B8A8_SRGB, straight},
                                           {VK_FORMAT_B8G8R8A8_UNORM, swapped},
                                           {VK_FORMAT_B8G8R8A8_SRGB, swapped}}) {
        ASSERT_TRUE(writePpm(dir.path(), "frame", kPixels, 2, 2, c.format));
        EXPECT_EQ(test::readFile(dir.file("frame.ppm")),
                  header + std::string(c.rgb.begin(), c.rgb.end()))
            << c.format;
    }
}

// The header "P6\n4 2\n255\n" is 11 bytes and 4 * 2 texels * 3 bytes is 24, so 35 in all. The
// 1000-byte file shrinking to 35 shows the old file is truncated, not written over in place.
TEST(PpmWriter, AFourByTwoFrameIsThirtyFiveBytesAndReplacesAnOlderFile) {
    test::TempDir dir;
    test::writeFile(dir.file("current.ppm"), std::string(1000, 'x'));
    ASSERT_TRUE(writePpm(dir.path(), "current", std::vector<std::uint8_t>(4 * 2 * 4, 7), 4, 2,
                         VK_FORMAT_R8G8B8A8_UNORM));
    EXPECT_EQ(fs::file_size(dir.file("current.ppm")), 35u);
}

// The path given as the directory is an ordinary file, so creating frame.ppm under it cannot
// succeed whatever the user's permissions.
TEST(PpmWriter, AFileThatCannotBeOpenedIsReportedAsNotWritten) {
    test::TempDir dir;
    // Root ignores permission bits: a file where the directory should be
    // makes the open fail.
    test::writeFile(dir.file("blocked"), "");
    EXPECT_FALSE(writePpm(dir.file("blocked"), "frame", kPixels, 2, 2, VK_FORMAT_R8G8B8A8_UNORM));
}

// Frame text must be a whole decimal number that fits in 64 bits and is above zero, or the result
// is 0. An unset frame defaults to 120. A missing or empty directory also gives 0.
TEST(DumpSettings, DirectoryAndFrameFromTheEnvironmentValues) {
    struct Case {
        const char* what;
        const char* directory;
        const char* frame;
        std::uint64_t dumped;
    };
    const Case cases[] = {
        {"no directory", nullptr, "10", 0},
        {"empty directory", "", "10", 0},
        {"frame unset", "/tmp/d", nullptr, 120},
        {"frame 0", "/tmp/d", "0", 0},
        {"frame not a number", "/tmp/d", "abc", 0},
        {"frame with trailing text", "/tmp/d", "10abc", 0},
        {"negative frame", "/tmp/d", "-3", 0},
        {"frame empty", "/tmp/d", "", 0},
        {"frame 10", "/tmp/d", "10", 10},
        {"frame past 64 bits", "/tmp/d", "99999999999999999999999", 0},
    };
    for (const Case& c : cases) {
        const DumpSettings settings = dumpSettings(c.directory, c.frame);
        EXPECT_EQ(settings.frame, c.dumped) << c.what;
        // The directory is compared only when a dump is expected, because a frame of 0 makes the
        // directory irrelevant.
        if (c.dumped) {
            EXPECT_EQ(settings.directory, c.directory) << c.what;
        }
    }
}

// Nested missing directories ("dumps/game") are created on demand. Each 2x2 file is an 11-byte
// header plus 12 RGB bytes.
TEST(FrameDump, AMissingDirectoryIsCreatedAndTheDumpReported) {
    test::TempDir dir;
    const std::string where = dir.file("dumps/game");
    FrameDump dump(where, 2, 2);
    ::testing::internal::CaptureStderr();
    dump.write("previous", kPixels, VK_FORMAT_R8G8B8A8_UNORM);
    dump.write("generated-0", kPixels, VK_FORMAT_R8G8B8A8_UNORM);
    EXPECT_TRUE(dump.finish(10));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "kestrelune: dumped frame 10 to " + where + "\n");
    EXPECT_EQ(fs::file_size(where + "/previous.ppm"), 11u + 12u);
    EXPECT_EQ(fs::file_size(where + "/generated-0.ppm"), 11u + 12u);

    // The dual-GPU generator's dumps go the same way under their own name.
    const std::string other = dir.file("dual/game");
    // The optional fourth argument replaces the word "frame" in the success line.
    FrameDump dual(other, 2, 2, "dual-GPU frame");
    ::testing::internal::CaptureStderr();
    dual.write("current", kPixels, VK_FORMAT_R8G8B8A8_UNORM);
    EXPECT_TRUE(dual.finish(120));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "kestrelune: dumped dual-GPU frame 120 to " + other + "\n");
    EXPECT_EQ(fs::file_size(other + "/current.ppm"), 11u + 12u);
}

// The target is an existing file, so every write fails. The expected stderr holds one line per
// file, in write order, and no "dumped" line, while finish returns false.
TEST(FrameDump, AnUnwritableDirectoryNamesEachFileAndIsNotReportedAsDumped) {
    test::TempDir dir;
    test::writeFile(dir.file("blocked"), "");
    const std::string where = dir.file("blocked");
    FrameDump dump(where, 2, 2);
    ::testing::internal::CaptureStderr();
    dump.write("previous", kPixels, VK_FORMAT_R8G8B8A8_UNORM);
    dump.write("current", kPixels, VK_FORMAT_R8G8B8A8_UNORM);
    EXPECT_FALSE(dump.finish(10));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "kestrelune: dump: could not write " +
                                                            where +
                                                            "/previous.ppm\n"
                                                            "kestrelune: dump: could not write " +
                                                            where + "/current.ppm\n");
}

// The output is always four bytes per texel. The third argument is a texel count, not a byte
// count.
TEST(DumpPixels, EngineImagesBecomeRgba8) {
    // 8-bit frames keep their bytes: a BGRA swapchain's order is the writer's
    // business.
    const std::vector<std::uint8_t> eight{1, 2, 3, 4, 250, 251, 252, 253};
    EXPECT_EQ(dumpRgba8(VK_FORMAT_R8G8B8A8_UNORM, eight.data(), 2), eight);
    EXPECT_EQ(dumpRgba8(VK_FORMAT_B8G8R8A8_SRGB, eight.data(), 2), eight);

    // Half floats 0, 0.5, 1, 2 | -1, NaN, 0.25, 1.
    const std::vector<std::uint16_t> halves{0x0000, 0x3800, 0x3C00, 0x4000,
                                            0xBC00, 0x7E00, 0x3400, 0x3C00};
    // Values are clamped to 0..1 and scaled by 255 with rounding: 0.5 gives 127.5 and so 128, and
    // 0.25 gives 63.75 and so 64. -1 clamps to 0, NaN comes out as 0, and 2 clamps to 255.
    EXPECT_EQ(dumpRgba8(VK_FORMAT_R16G16B16A16_SFLOAT, halves.data(), 2),
              (std::vector<std::uint8_t>{0, 128, 255, 255, 0, 0, 64, 255}));

    // Depth from its smallest to its largest value, alpha opaque.
    const std::vector<float> depth{0.5f, 1.0f, 0.75f};
    // Each depth is scaled between the smallest and largest value in the image. With min 0.5 and
    // max 1.0, 0.75 maps to (0.25 / 0.5) * 255 = 127.5, which rounds to 128, written to R, G and
    // B.
    EXPECT_EQ(dumpRgba8(VK_FORMAT_R32_SFLOAT, depth.data(), 3),
              (std::vector<std::uint8_t>{0, 0, 0, 255, 255, 255, 255, 255, 128, 128, 128, 255}));
    // A flat depth has no range to spread: all black, not a division by zero.
    const std::vector<float> flat{1.0f, 1.0f};
    EXPECT_EQ(dumpRgba8(VK_FORMAT_R32_SFLOAT, flat.data(), 2),
              (std::vector<std::uint8_t>{0, 0, 0, 255, 0, 0, 0, 255}));

    // Every other format is four bytes a texel, copied as it is.
    for (const VkFormat other : {VK_FORMAT_A8B8G8R8_UNORM_PACK32,
                                 VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_FORMAT_R16G16_SFLOAT})
        EXPECT_EQ(dumpRgba8(other, eight.data(), 2), eight) << other;
}

}  // namespace
}  // namespace kestrelune::layer
