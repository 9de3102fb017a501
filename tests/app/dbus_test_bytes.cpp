/*
 * Provides hex helpers and builds D-Bus messages byte by byte, so tests can make messages that
 * marshalMessage does not produce, such as big-endian ones, foreign header fields or lengths
 * beyond any limit. fromHex and toHex turn hex text into bytes and back. rawMessage assembles a
 * fixed header, the caller's field bytes, padding and the caller's body, without checking that the
 * parts are valid.
 */
#include "tests/app/dbus_test_bytes.h"

#include <cstdio>
#include <stdexcept>

namespace kestrelune::test {

std::vector<std::uint8_t> fromHex(const std::string& hex) {
    // Each byte needs two digits. A pair that does not start with a hex digit makes stoul throw.
    if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex length");
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string toHex(const std::vector<std::uint8_t>& bytes) {
    std::string hex;
    for (const std::uint8_t b : bytes) {
        // Two lowercase digits plus the NUL that snprintf writes.
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", b);
        hex += digits;
    }
    return hex;
}

}  // namespace kestrelune::test

namespace kestrelune::test {

std::vector<std::uint8_t> rawMessage(std::uint8_t type, std::uint32_t serial,
                                     const std::vector<std::uint8_t>& fields,
                                     const std::vector<std::uint8_t>& body, char byteOrder) {
    // Byte order, message type, flags 0 and protocol version 1.
    std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(byteOrder), type, 0, 1};
    auto put = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            // 'B' writes the most significant byte first; any other order byte writes the least
            // significant byte first.
            const int shift = byteOrder == 'B' ? 24 - 8 * i : 8 * i;
            out.push_back(static_cast<std::uint8_t>(v >> shift));
        }
    };
    put(static_cast<std::uint32_t>(body.size()));
    put(serial);
    put(static_cast<std::uint32_t>(fields.size()));
    out.insert(out.end(), fields.begin(), fields.end());
    // Fields end padded to a multiple of 8, counted from the start of the message. For example, 12
    // field bytes give 28 bytes, padded to 32. The body follows unpadded.
    while (out.size() % 8 != 0)
        out.push_back(0);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace kestrelune::test
