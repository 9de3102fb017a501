// Byte helpers shared by the D-Bus tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrelune::test {

std::vector<std::uint8_t> fromHex(const std::string& hex);
std::string toHex(const std::vector<std::uint8_t>& bytes);

}  // namespace kestrelune::test

namespace kestrelune::test {

// A message laid out by hand from its header-field array and body, with the
// lengths in the fixed header in the given byte order ('l' or 'B'), so that
// tests can build what the app itself would never send.
std::vector<std::uint8_t> rawMessage(std::uint8_t type, std::uint32_t serial,
                                     const std::vector<std::uint8_t>& fields,
                                     const std::vector<std::uint8_t>& body, char byteOrder = 'l');

}  // namespace kestrelune::test
