// When a frame generator dumps a frame: read once when it is built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrelune::layer {

struct DumpSettings {
    // The real frame to dump, counted from 0 for the generator's first; 0
    // means no dump.
    std::uint64_t frame = 0;
    std::string directory;
};

// From the values of KESTRELUNE_DUMP and KESTRELUNE_DUMP_FRAME (null when
// unset): no dump without a directory; frame 120 when no frame is named; a
// frame that is not an unsigned decimal number disables the dump.
DumpSettings dumpSettings(const char* directory, const char* frame);

DumpSettings dumpSettingsFromEnvironment();

// Where a dump goes when it is written: KESTRELUNE_DUMP as it is then, or the
// directory read at the start when it has been emptied since.
std::string dumpDirectoryNow(const std::string& atStart);

}  // namespace kestrelune::layer
