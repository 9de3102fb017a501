/*
 * Turns a nonzero Vulkan result into an exception naming the failed step and its code.
 */
#include "common/vk_check.h"

#include <stdexcept>
#include <string>

namespace kestrelune {

void vkCheck(int32_t result, const char* step) {
    if (result == 0) return;
    throw std::runtime_error(std::string(step) + " failed (" + std::to_string(result) + ")");
}

}  // namespace kestrelune
