#pragma once

#include <cstdint>

namespace kestrelune {

// Returns for success (0); any other Vulkan result, positive status codes
// included, throws std::runtime_error "<step> failed (<result>)".
void vkCheck(int32_t result, const char* step);

}  // namespace kestrelune
