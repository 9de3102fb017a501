// The profile report's lines and the flow dump files, as plain functions over
// copied image data.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane::motion {

// "profile %-28s %7.1f us".
std::string profileLine(const std::string& label, double microseconds);

// A flow field (x, y pairs in normalised units): mean displacement in pixels
// of the frame and the four most common whole-pixel x displacements.
std::string flowLine(const std::string& name, uint32_t width, uint32_t height, uint32_t frameWidth,
                     uint32_t frameHeight, const float* xy);

// A single-channel float image: range and mean.
std::string scalarLine(const std::string& name, uint32_t width, uint32_t height,
                       const float* values);

// A colour image: range and mean of each channel (1 for R8, else 4).
std::string colourLine(const std::string& name, uint32_t width, uint32_t height, VkFormat format,
                       const void* texels);

float halfToFloat(uint16_t half);

// Writes <directory>/<name>.bin: width, height, then the raw pairs. The file
// is opened without following a symbolic link; false when it cannot be written.
bool writeFlowDump(const std::string& directory, const std::string& name, uint32_t width,
                   uint32_t height, const float* xy);

}  // namespace quorvane::motion
