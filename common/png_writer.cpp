/*
 * Writes 8-bit RGB PNG files without a compression library. writePng checks the sizes, drops alpha
 * and prefixes each row with filter byte 0. It wraps the result with zlibStored in stored deflate
 * blocks framed by a zlib header and an Adler-32 checksum. It then emits the IHDR, IDAT and IEND
 * chunks through writePngChunk, which adds each chunk's length and CRC-32. The CRC table is built
 * once on first use and shared by later calls.
 */
#include "common/png_writer.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <limits>

namespace kestrelune {

namespace {

// The largest LEN a stored deflate block can carry, since LEN is 16 bits.
constexpr std::size_t kStoredBlockMax = 65535;

const std::array<std::uint32_t, 256>& crcTable() {
    // Built on first use; both programs write images from one thread only.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

std::uint32_t crc32(const std::vector<std::uint8_t>& bytes) {
    const auto& table = crcTable();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::uint8_t b : bytes)
        c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::uint32_t adler32(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t byte : bytes) {
        // Both sums are reduced modulo 65521 after each byte, so neither overflows. Example: bytes
        // {1, 2} give a = 2 then 4, b = 2 then 6, result 6*65536 + 4 = 393220.
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return b * 65536 + a;
}

void putBigEndian(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void writeBigEndian(std::ostream& out, std::uint32_t v) {
    const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    out.write(bytes, 4);
}

}  // namespace

std::vector<std::uint8_t> zlibStored(const std::vector<std::uint8_t>& raw) {
    std::vector<std::uint8_t> z;
    // Two header bytes, five per full block and four checksum bytes; the +11 also covers the five
    // of a final partial block.
    z.reserve(raw.size() + raw.size() / kStoredBlockMax * 5 + 11);
    // Deflate with a 32K window; 0x7801 = 30721 = 31 * 991, a multiple of 31 as the zlib header
    // check requires.
    z.push_back(0x78);
    z.push_back(0x01);
    for (std::size_t offset = 0; offset < raw.size(); offset += kStoredBlockMax) {
        // Example: 70000 bytes give one block of 65535 marked not last, then one of 4465 marked
        // last (BFINAL 1, BTYPE 00 for stored).
        const std::size_t k = std::min(kStoredBlockMax, raw.size() - offset);
        const bool last = offset + k == raw.size();
        z.push_back(last ? 1 : 0);
        // LEN and NLEN are the file's only little-endian fields (RFC 1951).
        z.push_back(static_cast<std::uint8_t>(k));
        z.push_back(static_cast<std::uint8_t>(k >> 8));
        // NLEN is the one's complement of LEN; for k = 4465 (0x1171) the four bytes are 71 11 8E
        // EE.
        z.push_back(static_cast<std::uint8_t>(~k));
        z.push_back(static_cast<std::uint8_t>(~k >> 8));
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(offset),
                 raw.begin() + static_cast<std::ptrdiff_t>(offset + k));
    }
    putBigEndian(z, adler32(raw));
    return z;
}

void writePngChunk(std::ostream& out, const char type[4], const std::vector<std::uint8_t>& data) {
    writeBigEndian(out, static_cast<std::uint32_t>(data.size()));
    // The CRC covers type and data but not the length, so they are joined into one buffer first.
    std::vector<std::uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.write(reinterpret_cast<const char*>(typed.data()),
              static_cast<std::streamsize>(typed.size()));
    writeBigEndian(out, crc32(typed));
}

bool writePng(const std::string& path, std::uint32_t width, std::uint32_t height,
              const std::vector<std::uint8_t>& rgba) {
    // A PNG chunk's length is 32 bits, so the raw image (rows of 3w + 1
    // bytes) with its zlib framing must stay well inside that.
    constexpr std::uint64_t kChunkMax = std::numeric_limits<std::uint32_t>::max();
    const std::uint64_t rowBytes = 3ull * width + 1;
    // Dividing rather than multiplying keeps the check itself from overflowing; height 0 skips it.
    if (height != 0 && rowBytes > kChunkMax / height) return false;
    const std::uint64_t rawBytes = rowBytes * height;
    // Example: 1920x1080 has rows of 3*1920+1 = 5761 bytes and 6221880 raw bytes, far inside the
    // limit.
    if (rawBytes + rawBytes / kStoredBlockMax * 5 + 11 > kChunkMax) return false;
    // Below 2^32 raw bytes, width x height x 4 cannot overflow either.
    if (rgba.size() < 4ull * width * height) return false;

    std::vector<std::uint8_t> raw;
    raw.reserve(static_cast<std::size_t>(rawBytes));
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);  // filter type None
        const std::uint8_t* row = rgba.data() + 4ull * width * y;
        for (std::uint32_t x = 0; x < width; ++x)
            raw.insert(raw.end(), row + 4 * x, row + 4 * x + 3);
    }

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    static const char signature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
    out.write(signature, sizeof signature);
    std::vector<std::uint8_t> ihdr;
    putBigEndian(ihdr, width);
    putBigEndian(ihdr, height);
    // Bit depth 8, colour type 2 (truecolour), then deflate, adaptive filtering and no interlace,
    // as the PNG standard numbers them.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    writePngChunk(out, "IHDR", ihdr);
    writePngChunk(out, "IDAT", zlibStored(raw));
    writePngChunk(out, "IEND", {});
    out.close();
    // close flushes the buffered bytes, so a failed write shows in the stream state only after it.
    return static_cast<bool>(out);
}

}  // namespace kestrelune
