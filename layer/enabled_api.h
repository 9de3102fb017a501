// What a game enabled on its instance or device, and what one of the
// layer's intercepted commands needs of it. A lookup answers NULL for a
// command the game did not enable, as the driver alone would, so a program
// that detects features by function pointer is not misled by the layer.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kestrelune::layer {

// The API version and extensions the game asked for. For a device the
// version is the lower of the instance's and the physical device's.
struct EnabledApi {
    std::uint32_t version = VK_API_VERSION_1_0;
    std::vector<std::string> extensions;

    bool has(const char* extension) const;
};

// The enabled set of a create info's version and extension list.
EnabledApi enabledApiOf(std::uint32_t version, std::uint32_t extensionCount,
                        const char* const* extensionNames);

// A version no command reaches: the command exists only through extensions.
inline constexpr std::uint32_t kNotCore = std::numeric_limits<std::uint32_t>::max();

// A command is available when the version reaches `version` or `extension`
// is enabled, and, in either case, `alsoExtension` is enabled too. The
// default, core Vulkan 1.0, is always available.
struct Requirement {
    std::uint32_t version = VK_API_VERSION_1_0;
    const char* extension = nullptr;
    const char* alsoExtension = nullptr;
};

bool requirementMet(const Requirement& requirement, const EnabledApi& enabled);

}  // namespace kestrelune::layer
