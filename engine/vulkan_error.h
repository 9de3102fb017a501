// The one exception type for failed Vulkan calls and the check that raises it.
#pragma once

#include <vulkan/vulkan.h>

#include <stdexcept>
#include <string>

namespace quorvane::motion {

class VulkanError : public std::runtime_error {
public:
    VulkanError(VkResult result, const std::string& step);

    VkResult result;
};

// Returns only for VK_SUCCESS: positive status codes (VK_TIMEOUT, VK_NOT_READY,
// VK_INCOMPLETE) are failures for every caller in the engine.
void check(VkResult result, const char* step);

}  // namespace quorvane::motion
