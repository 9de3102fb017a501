// The one text form of a device UUID, which profiles, `fgtest --gpu` and the
// engine's GPU choice compare as strings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/hex_text.h"

namespace kestrelune {
namespace {

TEST(HexText, UuidIsLowerCaseDigitsInByteOrder) {
    struct Row {
        DeviceUuid uuid;
        std::string expected;
    };
    DeviceUuid steps{};
    for (std::size_t i = 0; i < steps.size(); ++i)
        steps[i] = static_cast<std::uint8_t>(i * 17);
    DeviceUuid ends{};
    ends[0] = 0xAB;
    ends[1] = 0x01;
    ends[15] = 0xF0;
    DeviceUuid high{};
    high.fill(0xA0);
    const Row rows[] = {
        {DeviceUuid{}, std::string(32, '0')},
        {steps, "00112233445566778899aabbccddeeff"},
        {ends, "ab0100000000000000000000000000f0"},
        {high, "a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(uuidHex(row.uuid), row.expected);
}

TEST(HexText, AnyBytes) {
    EXPECT_EQ(hexDigits({}), "");
    const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0x10, 0x7f, 0xff};
    EXPECT_EQ(hexDigits(bytes), "000f107fff");
}

}  // namespace
}  // namespace kestrelune
