// Counts writes to the process environment through the C library, so a test
// can show that code left the environment alone.
#pragma once

#include <cstdint>

namespace quorvane::motion::test {

// setenv, unsetenv and putenv calls made by this program so far.
uint64_t environmentWrites();

}  // namespace quorvane::motion::test
