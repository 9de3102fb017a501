// The one list of 8-bit RGBA/BGRA swapchain formats the generators and the
// upscaler go by.
#include "layer/image_formats.h"

#include <gtest/gtest.h>

namespace kestrelune::layer {
namespace {

TEST(ImageFormats, OnlyTheRgbaAndBgraFormatsOfEightBitsAreEightBit) {
    for (VkFormat format :
         {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_SRGB, VK_FORMAT_B8G8R8A8_UNORM,
          VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_A8B8G8R8_UNORM_PACK32, VK_FORMAT_A8B8G8R8_SRGB_PACK32})
        EXPECT_TRUE(isEightBitFormat(format)) << format;
    for (VkFormat format :
         {VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_FORMAT_A2R10G10B10_UNORM_PACK32,
          VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R8G8B8A8_SNORM, VK_FORMAT_R8G8B8_UNORM,
          VK_FORMAT_R5G6B5_UNORM_PACK16, VK_FORMAT_UNDEFINED})
        EXPECT_FALSE(isEightBitFormat(format)) << format;
    EXPECT_EQ(kEightBitFormats.size(), 6u);
}

}  // namespace
}  // namespace kestrelune::layer
