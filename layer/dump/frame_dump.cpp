/*
 * Writes the files of one dumped frame into a directory, making the directory on the first write
 * only. Each failed file is logged as it happens and latched in `failed`, and finish then logs a
 * closing line only when no file failed.
 */
#include "layer/dump/frame_dump.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "layer/dump/ppm_writer.h"
#include "layer/log.h"

namespace kestrelune::layer {

FrameDump::FrameDump(std::string into, std::uint32_t frameWidth, std::uint32_t frameHeight,
                     std::string dumpName)
    : directory(std::move(into)),
      width(frameWidth),
      height(frameHeight),
      what(std::move(dumpName)) {}

void FrameDump::write(const std::string& name, const std::vector<std::uint8_t>& rgba8,
                      VkFormat format) {
    // Only the first write tries to make the directory; later writes go straight to their files.
    if (!directoryTried) {
        directoryTried = true;
        // A directory that cannot be made shows as files that cannot be
        // written, each named in its own line.
        std::error_code ignored;
        std::filesystem::create_directories(directory, ignored);
    }
    if (writePpm(directory, name, rgba8, width, height, format)) return;
    // Never cleared, so one lost file makes finish return false for the rest of this dump.
    failed = true;
    log("dump: could not write %s", ppmPath(directory, name).c_str());
}

bool FrameDump::finish(std::uint64_t frame) const {
    if (failed) return false;
    log("dumped %s %llu to %s", what.c_str(), static_cast<unsigned long long>(frame),
        directory.c_str());
    return true;
}

}  // namespace kestrelune::layer
