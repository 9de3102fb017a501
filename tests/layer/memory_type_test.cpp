/*
 * Checks memoryTypeForImage against fakeProperties, which reports whatever flags g_types holds, so
 * each case sets g_types before the call. The first test expects the lowest-index allowed
 * device-local type, and otherwise the lowest-index allowed type of any flags. The second expects
 * a std::runtime_error reading "no memory type for image" whenever no bit of the mask names a
 * reported type.
 */
#include "layer/memory_type.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace kestrelune::layer {
namespace {

constexpr VkMemoryPropertyFlags kLocal = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
constexpr VkMemoryPropertyFlags kHost =
    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;

// The memory types the fake physical device reports, in index order.
std::vector<VkMemoryPropertyFlags> g_types;

// Zeroes the whole structure first, so types past memoryTypeCount and every heap read as empty;
// the device handle is ignored, which lets the tests pass VK_NULL_HANDLE.
void VKAPI_CALL fakeProperties(VkPhysicalDevice, VkPhysicalDeviceMemoryProperties* properties) {
    *properties = {};
    properties->memoryTypeCount = static_cast<std::uint32_t>(g_types.size());
    for (std::size_t i = 0; i < g_types.size(); ++i)
        properties->memoryTypes[i].propertyFlags = g_types[i];
}

TEST(MemoryTypeForImage, PrefersTheLowestAllowedDeviceLocalType) {
    struct Case {
        const char* name;
        std::vector<VkMemoryPropertyFlags> types;
        std::uint32_t bits;
        std::uint32_t expected;
    };
    // Bits select indices: 0b110 allows 1 and 2, and index 1 is kLocal, so 1 is expected ahead of
    // kLocal | kHost at index 2.
    const Case cases[] = {
        {"first allowed local", {kHost, kLocal, kLocal | kHost}, 0b110, 1},
        {"local above a lower host type", {kHost, kHost, kLocal}, 0b111, 2},
        {"only host-visible allowed", {kLocal, kHost}, 0b10, 1},
        {"no local at all: lowest allowed", {kHost, 0, kHost}, 0b110, 1},
        {"local but not allowed", {kLocal, kHost, kHost}, 0b100, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_types = c.types;
        EXPECT_EQ(memoryTypeForImage(VK_NULL_HANDLE, fakeProperties, c.bits), c.expected);
    }
}

TEST(MemoryTypeForImage, ThrowsWhenNoTypeIsAllowed) {
    struct Case {
        const char* name;
        std::vector<VkMemoryPropertyFlags> types;
        std::uint32_t bits;
    };
    // 0b1100 allows only indices 2 and 3, but just two types are reported, so nothing matches and
    // the call must throw.
    const Case cases[] = {
        {"no bits", {kLocal, kHost}, 0},
        {"bits beyond the reported types", {kLocal, kHost}, 0b1100},
        {"no types reported", {}, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_types = c.types;
        try {
            memoryTypeForImage(VK_NULL_HANDLE, fakeProperties, c.bits);
            ADD_FAILURE() << "a type was returned";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "no memory type for image");
        }
    }
}

}  // namespace
}  // namespace kestrelune::layer
