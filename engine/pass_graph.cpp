/*
 * Pure helpers that shape the compute pass graph: the flow pyramid's extents, pass counts and
 * iterations per level, and the labels matched for skipping and profiling. HazardTracker records
 * the image views read and written since the last barrier.
 */
#include "engine/pass_graph.h"

#include <algorithm>

namespace quorvane::motion {

FlowPyramid flowPyramid(uint32_t width, uint32_t height, float flowScale, bool performance) {
    const float s = flowScale * (performance ? 0.25f : 0.5f);
    FlowPyramid pyramid;
    // Each side is scaled and clamped to at least 32. For example, 1920x1080 with flowScale 1 and
    // no performance mode gives 960x540. Halving with rounding up then yields 480x270, 240x135,
    // 120x68 and 60x34, where the width test stops the loop: five levels, brightnessLevel 4.
    VkExtent2D level{std::max(32u, static_cast<uint32_t>(static_cast<float>(width) * s)),
                     std::max(32u, static_cast<uint32_t>(static_cast<float>(height) * s))};
    pyramid.levels.push_back(level);
    while (level.width > 63 && level.height > 31 && pyramid.levels.size() < 9) {
        level = {(level.width + 1) / 2, (level.height + 1) / 2};
        pyramid.levels.push_back(level);
    }
    pyramid.brightnessLevel =
        std::min<uint32_t>(static_cast<uint32_t>(pyramid.levels.size()) - 1, 4);
    return pyramid;
}

VkExtent2D quarterExtent(VkExtent2D extent) {
    return {(extent.width + 3) / 4, (extent.height + 3) / 4};
}

uint32_t propagationIterations(uint32_t level) {
    return level <= 1 ? 2 : level == 2 ? 1 : 0;
}

uint32_t downsampleSource(uint32_t level) {
    return (level - 1) & ~1u;
}

uint32_t flowPassCount(uint32_t levels, bool refine) {
    // For five levels without refine: 2 + 4 + 5 + 1 = 12, plus iterations 2 + 2 + 1, gives 17.
    uint32_t count = 2 + (levels - 1) + levels + 1 + (refine ? 1 : 0);
    for (uint32_t n = 0; n < levels; ++n)
        count += propagationIterations(n);
    return count;
}

std::string skipLabel(const std::string& name, uint32_t groupsX) {
    return name + " " + std::to_string(kWorkgroupSize * groupsX) + "x";
}

bool skipsPass(const std::optional<std::string>& skip, const std::string& label) {
    return skip && label.find(*skip) != std::string::npos;
}

std::string profileLabel(const std::string& name, uint32_t groupsX, uint32_t groupsY) {
    return skipLabel(name, groupsX) + std::to_string(kWorkgroupSize * groupsY);
}

bool HazardTracker::needsBarrier(const Pass& pass) const {
    for (const PassBinding& b : pass.bindings) {
        // Null views, such as a sampled slot with no image, never conflict and are never recorded.
        if (!b.view) continue;
        if (b.kind == BindingKind::SampledImage && written_.count(b.view)) return true;
        if (b.kind == BindingKind::StorageImage && (written_.count(b.view) || read_.count(b.view)))
            return true;
    }
    return false;
}

void HazardTracker::add(const Pass& pass) {
    for (const PassBinding& b : pass.bindings) {
        if (!b.view) continue;
        if (b.kind == BindingKind::SampledImage) read_.insert(b.view);
        if (b.kind == BindingKind::StorageImage) written_.insert(b.view);
    }
}

void HazardTracker::clear() {
    written_.clear();
    read_.clear();
}

}  // namespace quorvane::motion
