/*
 * Turns the loader's reported version and the enumerated GPU candidates into an instance API
 * version and a GPU index. chooseGpu's result feeds chosenGpuIndex, which throws when no candidate
 * qualified.
 */
#include "engine/gpu_choice.h"

#include <algorithm>
#include <stdexcept>

namespace quorvane::motion {

uint32_t instanceApiVersionFor(std::optional<uint32_t> loaderVersion, bool compat) {
    if (!loaderVersion || *loaderVersion < kVulkan12)
        throw std::runtime_error("the Vulkan loader is older than 1.2");
    if (compat) return kVulkan12;
    return std::min(*loaderVersion, kVulkan13);
}

GpuChoice chooseGpu(const std::vector<GpuCandidate>& gpus, const std::string& wanted) {
    if (gpus.empty()) throw std::runtime_error("no Vulkan GPUs");
    std::optional<size_t> fallback;
    for (size_t i = 0; i < gpus.size(); ++i) {
        const GpuCandidate& gpu = gpus[i];
        // A named GPU below 1.2 is skipped before its UUID is compared, so naming it falls through
        // to the fallback and sets namedMissing.
        if (gpu.apiVersion < kVulkan12) continue;
        if (!wanted.empty() && uuidHex(gpu.uuid) == wanted) return {i, false};
        if (!fallback && gpu.type != VK_PHYSICAL_DEVICE_TYPE_CPU) fallback = i;
    }
    return {fallback, !wanted.empty()};
}

size_t chosenGpuIndex(const GpuChoice& choice) {
    if (!choice.index) throw std::runtime_error("no GPU with Vulkan 1.2 or newer found");
    return *choice.index;
}

}  // namespace quorvane::motion
