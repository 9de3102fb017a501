/*
 * Checks the clip file format end to end. A clip is the magic KSCLIP01, then four little-endian
 * 32-bit words (width, height, frame count, flags). After that come one 64-bit timestamp per frame
 * and all RGBA frames. With the depth flag, one float plane per frame follows the pixels.
 * writeClip and writeSyntheticClip produce files, ClipReader opens and reads them, and clipLayout
 * computes the expected sizes. The reader checks the file size against that layout before reading,
 * and tests byte offsets directly with u32At and u64At.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "cli/bench/scenes.h"
#include "cli/bench/synthetic_clip.h"
#include "common/clip_file.h"
#include "tests/support/test_env.h"

namespace kestrelune {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// Assembles a little-endian value from byte at + 3 down to at; the bytes 40 00 00 00 give 64.
std::uint32_t u32At(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<std::uint8_t>(s[at + i]);
    return v;
}

std::uint64_t u64At(const std::string& s, std::size_t at) {
    // The low word comes first and the high word four bytes later.
    return u32At(s, at) | std::uint64_t{u32At(s, at + 4)} << 32;
}

// Returns the 24-byte encoded header as a string, so damaged files can be built by concatenation.
std::string header(std::uint32_t w, std::uint32_t h, std::uint32_t n, std::uint32_t flags) {
    const auto bytes = encodeClipHeader({w, h, n, flags});
    return {bytes.begin(), bytes.end()};
}

TEST(ClipFile, SyntheticClipByteLayout) {
    TempDir dir;
    cli::FgTestOptions o;
    o.width = 64;
    o.height = 48;
    o.multiplier = 4;
    o.frames = 4;
    o.scene = "slide";
    o.saveClip = dir.file("s.ksclip");
    testing::internal::CaptureStdout();
    ASSERT_EQ(cli::writeSyntheticClip(o), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "wrote " + o.saveClip.string() + ": scene slide, 17 frames (4 per real frame)\n");

    const std::string file = readFile(o.saveClip);
    const std::size_t frame = 64 * 48 * 4;
    // 8 + 16 + 17 x 8 = 160 bytes before the pixels.
    ASSERT_EQ(file.size(), 160 + 17 * frame);
    EXPECT_EQ(file.substr(0, 8), "KSCLIP01");
    EXPECT_EQ(u32At(file, 8), 64u);
    EXPECT_EQ(u32At(file, 12), 48u);
    EXPECT_EQ(u32At(file, 16), 17u);
    EXPECT_EQ(u32At(file, 20), 0u);
    for (std::size_t i = 0; i < 17; ++i)
        EXPECT_EQ(u64At(file, 24 + 8 * i), i * 10'000'000u);
    // Frame i shows the scene at t = i / multiplier.
    for (std::size_t i : {0u, 3u, 16u}) {
        // Frame 3 shows t = 0.75 and frame 16 shows t = 4.
        const cli::Frame expected = cli::renderScene({"slide", 64, 48}, i / 4.0);
        EXPECT_EQ(0, std::memcmp(file.data() + 160 + i * frame, expected.data(), frame)) << i;
    }
}

TEST(ClipFile, WrittenClipReadsBackWithDepth) {
    TempDir dir;
    const std::vector<std::uint64_t> stamps = {5, 1000000005, 7};
    std::vector<std::uint8_t> pixels(3 * 2 * 2 * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(i);
    // Depth has one float per pixel per frame: 3 x 2 x 2 = 12 values.
    std::vector<float> depth(3 * 2 * 2);
    for (std::size_t i = 0; i < depth.size(); ++i)
        depth[i] = 0.125f * i;
    std::ostringstream out;
    ASSERT_TRUE(
        writeClip(out, 2, 2, kClipFlagDepth | kClipFlagReversedDepth, stamps, pixels, depth));
    const std::string bytes = out.str();
    // 24 header, 24 stamp bytes, 48 pixel bytes for three 16-byte frames, and 48 depth bytes.
    ASSERT_EQ(bytes.size(), 24 + 8 * 3 + 2 * 48);
    EXPECT_EQ(u32At(bytes, 20), 3u);
    // 24 + 24 + 48 skips header, stamps and all pixels, so depth starts after every frame.
    EXPECT_EQ(u32At(bytes, 24 + 24 + 48), 0u);               // first depth value 0.0f
    EXPECT_EQ(u32At(bytes, 24 + 24 + 48 + 4), 0x3E000000u);  // 0.125f, little-endian
    writeFile(dir.file("d.ksclip"), bytes);

    ClipReader clip;
    std::string error;
    ASSERT_TRUE(clip.open(dir.file("d.ksclip"), error)) << error;
    EXPECT_EQ(clip.header().width, 2u);
    // The stamps are not increasing, yet they read back exactly, so order is not checked.
    EXPECT_EQ(clip.timestamps(), stamps);
    EXPECT_TRUE(clip.hasDepth());
    EXPECT_TRUE(clip.reversedDepth());
    EXPECT_TRUE(clip.depthComplete());
    std::vector<std::uint8_t> f;
    ASSERT_TRUE(clip.readFrame(2, f, error));
    EXPECT_EQ(f, std::vector<std::uint8_t>(pixels.begin() + 32, pixels.end()));
    std::vector<float> d;
    ASSERT_TRUE(clip.readDepth(1, d, error));
    EXPECT_EQ(d, std::vector<float>(depth.begin() + 4, depth.begin() + 8));
    // Frame 3 lies past the three frames the file holds.
    EXPECT_FALSE(clip.readFrame(3, f, error));
    EXPECT_EQ(error, "clip is truncated");

    // Without the depth flag no depth is written, whatever is passed.
    std::ostringstream flat;
    ASSERT_TRUE(writeClip(flat, 2, 2, 0, stamps, pixels, depth));
    EXPECT_EQ(flat.str().size(), 24 + 8 * 3 + 48u);
}

TEST(ClipFile, DamagedFilesAreRefusedBeforeAnythingIsAllocated) {
    // A string error beginning with a space is reported after the path; any other error is exact.
    TempDir dir;
    const std::string frame(16, 'p');  // 2 x 2 pixels
    const std::string stamps(16, '\0');
    const struct {
        const char* name;
        std::string bytes;
        const char* error;  // empty: opens
    } cases[] = {
        {"magic", "KSCLIP02" + header(2, 2, 2, 0).substr(8) + stamps + frame + frame,
         " is not a Kestrelune clip"},
        {"short", "KSCLIP01\1\0\0\0", " is not a Kestrelune clip"},
        {"empty", "", " is not a Kestrelune clip"},
        {"stamps", header(2, 2, 2, 0) + stamps.substr(0, 9), "clip is truncated"},
        {"frames", header(2, 2, 2, 0) + stamps + frame + "p", "clip is truncated"},
        {"huge", header(65535, 65535, 0xFFFFFFFFu, 0), "clip is truncated"},
        {"overflow", header(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 1), "clip is truncated"},
        {"complete", header(2, 2, 2, 0) + stamps + frame + frame, ""},
        {"depth cut", header(2, 2, 2, 1) + stamps + frame + frame + frame, ""},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file(std::string(c.name) + ".ksclip");
        writeFile(path, c.bytes);
        ClipReader clip;
        std::string error;
        const bool opened = clip.open(path, error);
        SCOPED_TRACE(c.name);
        if (*c.error == '\0') {
            EXPECT_TRUE(opened) << error;
        } else {
            EXPECT_FALSE(opened);
            EXPECT_EQ(error, (*c.error == ' ' ? path : std::string()) + c.error);
        }
    }
    ClipReader cut;
    std::string error;
    ASSERT_TRUE(cut.open(dir.file("depth cut.ksclip"), error));
    // The depth section may be short: with one of two depth planes present, the file opens but
    // depth is incomplete.
    EXPECT_FALSE(cut.depthComplete());
    std::vector<float> depth;
    EXPECT_TRUE(cut.readDepth(0, depth, error));
    EXPECT_FALSE(cut.readDepth(1, depth, error));
    EXPECT_EQ(error, "clip depth is truncated");
}

TEST(ClipFile, NonRegularPathsAreNotClips) {
    TempDir dir;
    // A FIFO, a directory and a missing path all give the same "not a clip" message.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);  // must not block
    for (const std::string& path : {dir.file("fifo"), dir.path(), dir.file("missing")}) {
        ClipReader clip;
        std::string error;
        EXPECT_FALSE(clip.open(path, error));
        EXPECT_EQ(error, path + " is not a Kestrelune clip");
    }
}

TEST(ClipFile, LayoutOverflowAndOversizedSyntheticClips) {
    // An empty result means the size overflowed.
    EXPECT_FALSE(clipLayout({0xFFFFFFFFu, 0xFFFFFFFFu, 2, 0}));
    const auto layout = clipLayout({1920, 1080, 240, 0});
    ASSERT_TRUE(layout);
    // 240 x 8 stamp bytes, plus 1920 x 1080 x 4 x 240 pixel bytes.
    EXPECT_EQ(layout->fileBytes, 24u + 1920u + 1990656000u);
    // The depth flag doubles the frame part, since one 4-byte float per pixel matches the 4 RGBA
    // bytes.
    EXPECT_EQ(clipLayout({1920, 1080, 240, 1})->fileBytes, 24u + 1920u + 2u * 1990656000u);

    cli::FgTestOptions o;
    o.multiplier = 8;
    o.frames = 536870911;  // 8 x that + 1 = 2^32 - 7: the count still fits
    // The count is frames x multiplier + 1. 536870912 x 8 is 2^32, so one frame more no longer
    // fits in 32 bits.
    EXPECT_EQ(cli::syntheticClipFrames(o), 4294967289u);
    o.frames = 536870912;  // 2^32 + 1 frames
    EXPECT_FALSE(cli::syntheticClipFrames(o));

    TempDir dir;
    o.saveClip = dir.file("big.ksclip");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The size is refused before anything is written: stdout stays empty, stderr reports, and no
    // file is created.
    EXPECT_EQ(cli::writeSyntheticClip(o), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(std::ifstream(o.saveClip).good());
}

TEST(ClipFile, UnwritableSyntheticClipFailsWithoutClaimingSuccess) {
    TempDir dir;
    writeFile(dir.file("file"), "x");
    cli::FgTestOptions o;
    o.width = 64;
    o.height = 64;
    // The clip cannot be created, so the exact stderr line appears and the "wrote" line never
    // does.
    o.saveClip = dir.file("file/clip.ksclip");  // parent is a regular file
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(cli::writeSyntheticClip(o), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "fgtest: could not write " + o.saveClip.string() + "\n");
}

}  // namespace
}  // namespace kestrelune
