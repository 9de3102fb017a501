// lavapipe found through the engine's own loader functions: tests name it by
// its device UUID, which changes with Mesa's version.
#pragma once

#include <string>

namespace quorvane::motion::test {

struct SoftwareGpu {
    std::string uuid;  // 32 lower-case hexadecimal digits; empty when absent
    std::string name;
};

// Read once per program.
const SoftwareGpu& lavapipe();

}  // namespace quorvane::motion::test
