// Small helpers shared by the layer's unit tests.
#pragma once

#include <filesystem>
#include <string>

#include "common/config_file.h"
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

}  // namespace kestrelune::layer::test
