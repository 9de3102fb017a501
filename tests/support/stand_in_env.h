// The test-only semaphore layer in a test's environment: below the
// validation layer, and with lavapipe standing in for two GPUs (the loader is
// shown its driver twice and the stand-in gives the second listing a UUID of
// its own). Tests that use this depend on the
// kestrelune_test_semaphore_fd_layer target.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "tests/support/test_env.h"

namespace kestrelune::test {

// The stand-in below the Khronos validation layer for every instance this
// process makes while the object lives; made before the loader reads the
// variables and before any thread.
class StandInUnderValidation {
public:
    StandInUnderValidation();

private:
    ScopedEnv layerPath_;
    ScopedEnv layers_;
};

using EnvChanges = std::map<std::string, std::optional<std::string>>;

// Writes two copies of lavapipe's ICD manifest into `dir` and returns the
// variables that make a process see both (the driver list, the stand-in
// layer and its switch), for runProcess or ScopedEnv. With `secondUuid`
// false the stand-in is loaded but both listings keep the driver's UUID.
// Empty when lavapipe is not installed.
EnvChanges secondGpuEnv(const std::string& dir, bool secondUuid = true);

// The UUID (32 lower-case hex digits) that the second listing of the GPU
// with UUID `firstUuid` reports: its last byte XORed with 1.
std::string secondGpuUuid(const std::string& firstUuid);

}  // namespace kestrelune::test
