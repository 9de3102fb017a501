#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/png_writer.h"
#include "tests/support/png_read.h"
#include "tests/support/test_env.h"

namespace kestrelune {
namespace {

using test::readFile;
using test::TempDir;

std::vector<std::uint8_t> bytesOf(const std::string& s) {
    return {s.begin(), s.end()};
}

TEST(PngWriter, OnePixelImageIsByteExact) {
    // Reference bytes made with an independent encoder (Python's zlib CRC and Adler).
    const std::vector<std::uint8_t> expected = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
        0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90,
        0x77, 0x53, 0xde, 0x00, 0x00, 0x00, 0x0f, 0x49, 0x44, 0x41, 0x54, 0x78, 0x01, 0x01, 0x04,
        0x00, 0xfb, 0xff, 0x00, 0x0a, 0xc8, 0x1e, 0x01, 0xd0, 0x00, 0xf1, 0x6c, 0xd3, 0x21, 0x81,
        0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    TempDir dir;
    // Alpha 0 must not reach the file: the colour is written as it is.
    ASSERT_TRUE(writePng(dir.file("one.png"), 1, 1, {10, 200, 30, 0}));
    EXPECT_EQ(bytesOf(readFile(dir.file("one.png"))), expected);
}

TEST(PngWriter, StoredBlocksSplitAt65535Bytes) {
    struct Case {
        std::size_t raw;
        std::vector<std::pair<std::uint8_t, std::size_t>> blocks;  // header byte, length
    };
    const Case cases[] = {
        {0, {}},
        {65535, {{1, 65535}}},
        {65536, {{0, 65535}, {1, 1}}},
        {2832800, {}},  // a default page screenshot: 43 full blocks and 14795 bytes
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> raw(c.raw, 7);
        const std::vector<std::uint8_t> z = zlibStored(raw);
        std::vector<std::pair<std::uint8_t, std::size_t>> blocks;
        std::size_t pos = 2;
        while (pos + 4 < z.size()) {
            const std::size_t len = z[pos + 1] | z[pos + 2] << 8;
            EXPECT_EQ(len ^ 0xFFFF, static_cast<std::size_t>(z[pos + 3] | z[pos + 4] << 8));
            blocks.emplace_back(z[pos], len);
            pos += 5 + len;
        }
        EXPECT_EQ(pos + 4, z.size()) << c.raw;
        if (c.raw == 2832800) {
            ASSERT_EQ(blocks.size(), 44u);
            EXPECT_EQ(blocks.back(), (std::pair<std::uint8_t, std::size_t>{1, 14795}));
            EXPECT_EQ(blocks.front().first, 0);
        } else {
            EXPECT_EQ(blocks, c.blocks) << c.raw;
        }
    }
    // Empty raw image: header and the Adler-32 of nothing (1).
    EXPECT_EQ(zlibStored({}), (std::vector<std::uint8_t>{0x78, 0x01, 0, 0, 0, 1}));
}

TEST(PngWriter, ImageReadsBackWithItsPixels) {
    TempDir dir;
    const std::uint32_t w = 300, h = 200;  // raw image above one stored block
    std::vector<std::uint8_t> rgba(w * h * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<std::uint8_t>(i * 31 + i / 7);
    ASSERT_TRUE(writePng(dir.file("big.png"), w, h, rgba));
    std::string error;
    auto image = test::readStoredPng(dir.file("big.png"), error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->width, w);
    EXPECT_EQ(image->height, h);
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        if (i % 4 == 3) continue;
        ASSERT_EQ(image->rgba[i], rgba[i]) << i;
    }
    // The file size is the raw image plus the fixed and per-block overhead.
    const std::size_t raw = h * (3 * w + 1);
    EXPECT_EQ(readFile(dir.file("big.png")).size(), raw + 5 * ((raw + 65534) / 65535) + 63);
}

TEST(PngWriter, RefusesOverflowingSizesAndShortBuffersWithoutWriting) {
    TempDir dir;
    const struct {
        std::uint32_t w, h;
        std::size_t bytes;
    } cases[] = {
        {0xFFFFFFFFu, 0xFFFFFFFFu, 16},  // width x height overflows 64-bit byte counts
        {65536, 65536, 16},              // raw image beyond a chunk's 32-bit length
        {4, 4, 63},                      // one byte short
    };
    for (const auto& c : cases) {
        const std::string path = dir.file("x.png");
        EXPECT_FALSE(writePng(path, c.w, c.h, std::vector<std::uint8_t>(c.bytes, 1)));
        EXPECT_EQ(readFile(path), "") << c.w << "x" << c.h;
    }
    EXPECT_FALSE(writePng(dir.file("missing/dir/x.png"), 1, 1, {1, 2, 3, 4}));
}

TEST(PngWriter, ChunkCarriesLengthTypeDataAndCrc) {
    std::ostringstream out;
    writePngChunk(out, "IEND", {});
    EXPECT_EQ(bytesOf(out.str()),
              (std::vector<std::uint8_t>{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
}

}  // namespace
}  // namespace kestrelune
