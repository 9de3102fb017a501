// Small helpers shared by the layer's unit tests.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "common/config_file.h"
#include "layer/settings.h"
#include "tests/support/test_env.h"

namespace kestrelune::layer::test {

// Replaces the configuration file the layer reads with `toml`.
inline void writeConfig(const std::string& toml) {
    kestrelune::test::writeFile(config::configPath().string(), toml);
}

inline void removeConfig() {
    std::error_code ec;
    std::filesystem::remove(config::configPath(), ec);
}

// Puts settings() back to its start state for a process named `program`
// with this process's pid, as if no instance had been hooked yet.
inline void resetLayerSettings(const std::string& program) {
    LayerSettings& s = settings();
    std::lock_guard lock(s.mutex);
    s.programName = program;
    s.pid = ::getpid();
    s.active = false;
    s.profile = config::Profile{};
    s.profile.name.clear();
    s.frameGenReady = false;
    s.note.clear();
    s.lastSequence = 0;
    s.generation = 0;
    s.nextPollNs = 0;
    s.staleCommandChecked = false;
    s.width = s.height = 0;
}

}  // namespace kestrelune::layer::test
