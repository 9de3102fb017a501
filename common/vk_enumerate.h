// Vulkan's count-then-array queries in one place. The list can change
// between asking for its length and asking for its items (a device plugged
// in, a layer loaded), so only what the second call wrote counts, and an
// answer of VK_INCOMPLETE means the list grew and is asked for again.
//
// The function to call is a parameter, not a loader symbol: the engine and
// the layer call through tables they resolved themselves.
#pragma once

#include <vulkan/vulkan_core.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

namespace kestrelune {

// A list that keeps growing between calls is given up after this many tries.
inline constexpr int kEnumerateAttempts = 4;

// The items of `call(args..., &count, items)`. A call that returns VkResult
// and fails (first or second call), or a list still growing after
// kEnumerateAttempts tries, gives an empty list. A call that returns nothing
// (vkGetPhysicalDeviceQueueFamilyProperties) cannot report growth and is
// asked once.
template <typename T, typename Call, typename... Args>
std::vector<T> enumerateVulkan(Call&& call, Args... args) {
    std::vector<T> items;
    if constexpr (std::is_void_v<std::invoke_result_t<Call, Args..., std::uint32_t*, T*>>) {
        std::uint32_t count = 0;
        std::invoke(call, args..., &count, nullptr);
        items.resize(count);
        if (count > 0) std::invoke(call, args..., &count, items.data());
        items.resize(std::min<std::size_t>(count, items.size()));
        return items;
    } else {
        for (int attempt = 0; attempt < kEnumerateAttempts; ++attempt) {
            std::uint32_t count = 0;
            if (std::invoke(call, args..., &count, nullptr) != VK_SUCCESS) return {};
            items.assign(count, T{});
            if (count == 0) return items;
            const VkResult result = std::invoke(call, args..., &count, items.data());
            items.resize(std::min<std::size_t>(count, items.size()));
            if (result == VK_SUCCESS) return items;
            if (result != VK_INCOMPLETE) return {};
        }
        return {};
    }
}

}  // namespace kestrelune
