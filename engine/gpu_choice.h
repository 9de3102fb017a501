// Which API version the engine's instance asks for and which GPU it runs on:
// plain decisions over what the loader and the GPUs report.
#pragma once

#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/hex_text.h"

namespace quorvane::motion {

constexpr uint32_t kVulkan10 = VK_MAKE_API_VERSION(0, 1, 0, 0);
constexpr uint32_t kVulkan12 = VK_MAKE_API_VERSION(0, 1, 2, 0);
constexpr uint32_t kVulkan13 = VK_MAKE_API_VERSION(0, 1, 3, 0);

using kestrelune::DeviceUuid;
using kestrelune::uuidHex;
static_assert(kestrelune::kDeviceUuidSize == VK_UUID_SIZE);

// Throws "the Vulkan loader is older than 1.2" for a loader below 1.2 (or one
// that cannot tell its version: pass nullopt). Compatibility mode pins 1.2.0;
// otherwise the loader's version, capped at 1.3.0.
uint32_t instanceApiVersionFor(std::optional<uint32_t> loaderVersion, bool compat);

struct GpuCandidate {
    uint32_t apiVersion = 0;
    VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
    DeviceUuid uuid{};
};

struct GpuChoice {
    std::optional<size_t> index;  // into the candidate list; empty: none suitable
    bool namedMissing = false;    // a GPU was named but not found: the caller says so
};

// A named GPU (any type, even a CPU implementation) wins; otherwise the first
// Vulkan 1.2 GPU that is not a CPU implementation. Throws "no Vulkan GPUs".
GpuChoice chooseGpu(const std::vector<GpuCandidate>& gpus, const std::string& wanted);

// The chosen index, or "no GPU with Vulkan 1.2 or newer found".
size_t chosenGpuIndex(const GpuChoice& choice);

}  // namespace quorvane::motion
