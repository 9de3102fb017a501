/*
 * Builds the environment settings that put the test semaphore layer into Vulkan instances: under
 * the Khronos validation layer in this process, or on top of a lavapipe driver listed twice for a
 * child process.
 */
#include "tests/support/stand_in_env.h"

#include <cstdio>

#include "tests/support/test_env.h"

namespace kestrelune::test {

namespace {

constexpr const char* kStandInLayer = "VK_LAYER_KESTRELUNE_test_semaphore_fd";

}  // namespace

// The layer's build directory comes first in VK_LAYER_PATH, followed by the system explicit layer
// directory. The validation layer is named first in VK_INSTANCE_LAYERS.
StandInUnderValidation::StandInUnderValidation()
    : layerPath_("VK_LAYER_PATH", std::string(KESTRELUNE_SEMAPHORE_FD_LAYER_DIR) +
                                      ":/usr/share/vulkan/explicit_layer.d"),
      layers_("VK_INSTANCE_LAYERS", std::string("VK_LAYER_KHRONOS_validation:") + kStandInLayer) {}

EnvChanges secondGpuEnv(const std::string& dir, bool secondUuid) {
    const std::string icd = lavapipeIcd();
    // Without lavapipe, no files are written, and the empty map changes nothing.
    if (icd.empty()) return {};
    const std::string manifest = readFile(icd);
    const std::string first = dir + "/first_gpu_icd.json";
    const std::string second = dir + "/second_gpu_icd.json";
    writeFile(first, manifest);
    writeFile(second, manifest);
    const std::string drivers = first + ":" + second;
    return {{"VK_DRIVER_FILES", drivers},
            {"VK_ICD_FILENAMES", drivers},
            {"VK_LAYER_PATH", std::string(KESTRELUNE_SEMAPHORE_FD_LAYER_DIR)},
            {"VK_INSTANCE_LAYERS", std::string(kStandInLayer)},
            {"KESTRELUNE_TEST_SECOND_GPU", std::string(secondUuid ? "1" : "0")}};
}

std::string secondGpuUuid(const std::string& firstUuid) {
    if (firstUuid.size() != 32) return {};
    // Example: a UUID ending in "ab" gives 0xab ^ 1 = 0xaa, so the result ends in "aa". Any length
    // other than 32 gives an empty string.
    const unsigned last = std::stoul(firstUuid.substr(30), nullptr, 16) ^ 1u;
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", last);
    return firstUuid.substr(0, 30) + hex;
}

}  // namespace kestrelune::test
