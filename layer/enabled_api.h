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

// Extension names the layer checks for or adds, spelled once for all of it.
inline constexpr const char* kSurface = "VK_KHR_surface";
inline constexpr const char* kSurfaceCapabilities2 = "VK_KHR_get_surface_capabilities2";
inline constexpr const char* kExternalMemoryFd = "VK_KHR_external_memory_fd";
inline constexpr const char* kExternalSemaphoreFd = "VK_KHR_external_semaphore_fd";
inline constexpr const char* kExternalMemory = "VK_KHR_external_memory";
inline constexpr const char* kExternalSemaphore = "VK_KHR_external_semaphore";
inline constexpr const char* kDedicatedAllocation = "VK_KHR_dedicated_allocation";
inline constexpr const char* kMemoryRequirements2 = "VK_KHR_get_memory_requirements2";
inline constexpr const char* kTimelineSemaphore = "VK_KHR_timeline_semaphore";
inline constexpr const char* kExternalMemoryHost = "VK_EXT_external_memory_host";
inline constexpr const char* kPresentTiming = "VK_EXT_present_timing";
inline constexpr const char* kPresentId2 = "VK_KHR_present_id2";
inline constexpr const char* kCalibratedTimestampsKhr = "VK_KHR_calibrated_timestamps";
inline constexpr const char* kCalibratedTimestampsExt = "VK_EXT_calibrated_timestamps";
inline constexpr const char* kSwapchain = "VK_KHR_swapchain";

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
