// A configuration file in a folder of the test's own, the one the app state
// under test reads and saves (KESTRELUNE_CONFIG) while the object lives.
#pragma once

#include <optional>
#include <string>

#include "tests/support/test_env.h"

namespace kestrelune::test {

struct AppConfigFile {
    // Writes `text` into the file first when given; else there is no file.
    explicit AppConfigFile(const std::optional<std::string>& text = std::nullopt) {
        if (text) writeFile(path, *text);
    }
    TempDir dir;
    const std::string path = dir.file("config.toml");
    ScopedEnv env{"KESTRELUNE_CONFIG", path};
};

}  // namespace kestrelune::test
