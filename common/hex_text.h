// Bytes as hexadecimal text, and the form in which a GPU is named by its
// device UUID everywhere: the tool's GPU list, `fgtest --gpu`, the engine's
// GPU choice and the configuration's frame generation GPU.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kestrelune {

// Two lower-case hexadecimal digits per byte, in byte order.
inline std::string hexDigits(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

// VK_UUID_SIZE bytes, without needing the Vulkan headers here.
inline constexpr std::size_t kDeviceUuidSize = 16;
using DeviceUuid = std::array<std::uint8_t, kDeviceUuidSize>;

// 32 lower-case hexadecimal digits.
inline std::string uuidHex(const DeviceUuid& uuid) {
    return hexDigits(uuid);
}

}  // namespace kestrelune
