#pragma once

#include <vulkan/vulkan.h>

namespace quorvane::motion {

// A zeroed Vulkan record with its structure type (and optionally its chain).
template <typename T>
T vkStruct(VkStructureType type, void* next = nullptr) {
    T value{};
    value.sType = type;
    value.pNext = next;
    return value;
}

}  // namespace quorvane::motion
