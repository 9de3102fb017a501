// The process-wide settings block: whether this process is hooked, the
// profile in force and what the status file reports. Every field is read and
// written with `mutex` held.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "common/config.h"

namespace kestrelune::layer {

struct LayerSettings {
    LayerSettings() { profile.name.clear(); }

    std::mutex mutex;
    bool initialised = false;  // the first instance of this load filled the next two
    std::string programName;
    std::int32_t pid = 0;
    bool active = false;
    config::Profile profile;  // the profile defaults, unnamed, until one is applied
    bool frameGenReady = false;
    std::string note;  // the latest reason a feature did not start
    std::uint64_t lastSequence = 0;
    // Counts the hook changes; a swapchain made under an older count is out
    // of date at its next successful present.
    std::uint64_t generation = 0;
    std::int64_t nextPollNs = 0;       // monotonic clock; no command is read before it
    bool staleCommandChecked = false;  // a command file older than the process was looked for
    bool statusWritten = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The one settings block; it lives until the process ends.
LayerSettings& settings();

}  // namespace kestrelune::layer
