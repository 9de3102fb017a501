// One frame dump: the files of one dumped frame written into one directory,
// with the lines that say how it went.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrelune::layer {

class FrameDump {
public:
    // `what` names the dump in its closing line ("dumped <what> <n> to ...").
    FrameDump(std::string directory, std::uint32_t width, std::uint32_t height,
              std::string what = "frame");

    // Writes `name`.ppm, creating the directory first if it is missing; a
    // file that cannot be written is reported and the others still follow.
    void write(const std::string& name, const std::vector<std::uint8_t>& rgba8, VkFormat format);
    // Reports the dump as done, only if every file was written; returns
    // whether it was.
    bool finish(std::uint64_t frame) const;

private:
    std::string directory;
    std::uint32_t width;
    std::uint32_t height;
    std::string what;
    bool directoryTried = false;
    bool failed = false;
};

}  // namespace kestrelune::layer
