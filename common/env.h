#pragma once

#include <cstdlib>

namespace kestrelune {

// A variable that carries a value counts only when it is set and non-empty;
// returns the value or nullptr.
inline const char* nonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

}  // namespace kestrelune
