// Which tracked depth image holds the depth of the frame being presented:
// the one of the swapchain's size used most since the previous choice.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>

namespace kestrelune::layer {

// One depth image as the tracking knows it.
struct DepthImageInfo {
    std::uint32_t format = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The layout its last recorded use leaves it in; 0 (UNDEFINED) while the
    // layer does not know it for sure, and then it is never chosen.
    std::uint32_t layout = 0;
    std::uint32_t useCount = 0;  // depth-attachment uses since the last choice
    // -1 never cleared; 0 last cleared below 0.5; 1 last cleared to 0.5 or more.
    std::int32_t clearVote = -1;
};

struct DepthImageChoice {
    bool found = false;  // the other fields are zero when not
    VkImage image = VK_NULL_HANDLE;
    std::uint32_t format = 0;  // D16_UNORM, D32_SFLOAT or D32_SFLOAT_S8_UINT
    std::uint32_t layout = 0;
    bool reversedZ = false;  // near is 1.0 and the game clears to 0.0
};

// Whether an image can be chosen for a swapchain of `extent` at all.
bool depthImageEligible(const DepthImageInfo& info, VkExtent2D extent);

// The choice over `images`, a range of (VkImage, DepthImageInfo) pairs walked
// in its own order: the eligible image with the highest use count (at least
// one; the first met wins a tie). An image that was never cleared takes the
// majority of all images' clear votes (a tie is standard Z). Every use count
// returns to 0, so the next choice judges only the uses after this one.
template <class Images>
DepthImageChoice chooseDepthImage(Images& images, VkExtent2D extent) {
    DepthImageChoice choice;
    std::uint32_t zeros = 0, ones = 0, best = 0;
    const DepthImageInfo* chosen = nullptr;
    for (auto& [image, info] : images) {
        if (info.clearVote == 0) ++zeros;
        if (info.clearVote == 1) ++ones;
        if (depthImageEligible(info, extent) && info.useCount > best) {
            best = info.useCount;
            chosen = &info;
            choice.image = image;
        }
    }
    if (chosen) {
        choice.found = true;
        choice.format = chosen->format;
        choice.layout = chosen->layout;
        choice.reversedZ = chosen->clearVote == 0 || (chosen->clearVote == -1 && zeros > ones);
    } else {
        choice.image = VK_NULL_HANDLE;
    }
    for (auto& [image, info] : images)
        info.useCount = 0;
    return choice;
}

}  // namespace kestrelune::layer
