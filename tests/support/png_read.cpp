/*
 * Reads back a PNG only if it has one narrow form, and rejects anything else with a message. Every
 * chunk's CRC is checked, and the IDAT bodies are joined into one zlib stream. That stream must
 * hold only stored (uncompressed) deflate blocks and a matching Adler-32. Each row must be
 * unfiltered 8-bit RGB, and pixels come out as RGBA with alpha 255.
 */
#include "tests/support/png_read.h"

#include <cstring>

#include "tests/support/test_env.h"

namespace kestrelune::test {

namespace {

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Bit by bit on purpose: an independent check of the writer's table.
std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

}  // namespace

std::optional<PngImage> readStoredPng(const std::string& path, std::string& error) {
    const std::string file = readFile(path);
    const auto* data = reinterpret_cast<const std::uint8_t*>(file.data());
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (file.size() < 8 || std::memcmp(data, signature, 8) != 0) {
        error = "no PNG signature";
        return std::nullopt;
    }
    PngImage image;
    std::vector<std::uint8_t> zlib;
    bool ended = false;
    for (std::size_t pos = 8; !ended;) {
        // Each chunk is a 4-byte length, a 4-byte type, the body and a 4-byte CRC, which is why 12
        // bytes are needed beyond the body.
        if (pos + 12 > file.size()) {
            error = "cut chunk";
            return std::nullopt;
        }
        const std::uint32_t length = be32(data + pos);
        if (pos + 12 + length > file.size()) {
            error = "chunk runs past the end";
            return std::nullopt;
        }
        const std::string type(file, pos + 4, 4);
        const std::uint8_t* body = data + pos + 8;
        // The CRC covers the type and the body, not the length.
        if (crc32(data + pos + 4, length + 4) != be32(body + length)) {
            error = "bad CRC in " + type;
            return std::nullopt;
        }
        if (type == "IHDR") {
            // Accepts only 8-bit depth, colour type 2 (RGB), and compression, filter and interlace
            // methods of zero.
            if (length != 13 || body[8] != 8 || body[9] != 2 || body[10] || body[11] || body[12]) {
                error = "unexpected IHDR";
                return std::nullopt;
            }
            image.width = be32(body);
            image.height = be32(body + 4);
        } else if (type == "IDAT") {
            zlib.insert(zlib.end(), body, body + length);
        } else if (type == "IEND") {
            ended = true;
            // IEND must end the file.
            if (pos + 12 != file.size()) {
                error = "bytes after IEND";
                return std::nullopt;
            }
        }
        pos += 12 + length;
    }
    if (zlib.size() < 6 || zlib[0] != 0x78 || zlib[1] != 0x01) {
        error = "unexpected zlib header";
        return std::nullopt;
    }
    std::vector<std::uint8_t> raw;
    std::size_t pos = 2;
    // A stream of exactly 6 bytes is the two header bytes and the checksum with no block at all,
    // so raw stays empty.
    for (bool last = zlib.size() == 6; !last;) {
        // The block's first byte may carry only the final-block bit; any other set bit means a
        // compressed block type.
        if (pos + 5 > zlib.size() || (zlib[pos] & ~1u) != 0) {
            error = "not a stored block";
            return std::nullopt;
        }
        last = zlib[pos] & 1;
        // LEN and NLEN are little-endian, and NLEN is the one's complement of LEN: LEN 0x0005
        // needs NLEN 0xFFFA.
        const unsigned len = zlib[pos + 1] | zlib[pos + 2] << 8;
        const unsigned nlen = zlib[pos + 3] | zlib[pos + 4] << 8;
        if ((len ^ 0xFFFFu) != nlen || pos + 5 + len > zlib.size()) {
            error = "bad stored block length";
            return std::nullopt;
        }
        raw.insert(raw.end(), zlib.begin() + pos + 5, zlib.begin() + pos + 5 + len);
        pos += 5 + len;
    }
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    // The big-endian Adler-32 must follow the last block directly and end the stream.
    if (pos + 4 != zlib.size() || be32(&zlib[pos]) != (b << 16 | a)) {
        error = "bad Adler-32 or trailing bytes";
        return std::nullopt;
    }
    // Each row is one filter byte plus 3 bytes per pixel, so width 4 gives 13 bytes.
    const std::size_t row = std::size_t{image.width} * 3 + 1;
    if (raw.size() != row * image.height) {
        error = "raw image of the wrong size";
        return std::nullopt;
    }
    image.rgba.reserve(std::size_t{image.width} * image.height * 4);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        if (raw[y * row] != 0) {
            error = "filtered row";
            return std::nullopt;
        }
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::uint8_t* px = &raw[y * row + 1 + 3 * x];
            image.rgba.insert(image.rgba.end(), {px[0], px[1], px[2], 255});
        }
    }
    return image;
}

}  // namespace kestrelune::test
