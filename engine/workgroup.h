// The workgroup edge of every engine shader, and the dispatch size that covers
// an extent with such groups. engine/shaders/workgroup.glsl declares the same
// edge to the shaders; a test compares the two through each module's SPIR-V.
#pragma once

#include <cstdint>

namespace quorvane::motion {

inline constexpr uint32_t kWorkgroupSize = 8;

// Groups along one axis: the extent rounded up to whole groups, without
// overflowing near the top of the 32-bit range.
constexpr uint32_t groupCount(uint32_t extent) {
    return extent / kWorkgroupSize + (extent % kWorkgroupSize != 0 ? 1u : 0u);
}

}  // namespace quorvane::motion
