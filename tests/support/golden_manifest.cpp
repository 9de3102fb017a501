/*
 * Builds the expected layer manifest from the golden JSON file by putting the library path in
 * place of its placeholder, and can drop the enable-environment line.
 */
#include "tests/support/golden_manifest.h"

#include <stdexcept>

#include "tests/support/test_env.h"

namespace kestrelune::test {

std::string goldenManifest(const std::string& escapedLibraryPath, bool alwaysOn) {
    const std::string path =
        std::string(KESTRELUNE_SOURCE_DIR) + "/tests/common/data/VkLayer_kestrelune.json";
    std::string text = readFile(path);
    const std::string placeholder = "@LIBRARY_PATH@";
    const size_t at = text.find(placeholder);
    if (text.empty() || at == std::string::npos)
        throw std::runtime_error("unusable golden manifest " + path);
    text.replace(at, placeholder.size(), escapedLibraryPath);
    if (alwaysOn) {
        // Removes the whole line that starts with four spaces and the quoted key, its newline
        // included.
        const size_t line = text.find("    \"enable_environment\"");
        text.erase(line, text.find('\n', line) + 1 - line);
    }
    return text;
}

}  // namespace kestrelune::test
