#include "engine/vulkan_error.h"

namespace quorvane::motion {

VulkanError::VulkanError(VkResult r, const std::string& step)
    : std::runtime_error(step + " (VkResult " + std::to_string(static_cast<int32_t>(r)) + ")"),
      result(r) {}

void check(VkResult result, const char* step) {
    if (result != VK_SUCCESS) throw VulkanError(result, step);
}

}  // namespace quorvane::motion
