#include "tests/engine/env_writes.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<uint64_t> writes{0};

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// Defined in the program, these come before the C library's for every caller
// in the process, the engine's static code included.
extern "C" int setenv(const char* name, const char* value, int overwrite) noexcept {
    static const auto real = next<int (*)(const char*, const char*, int)>("setenv");
    ++writes;
    return real(name, value, overwrite);
}

extern "C" int unsetenv(const char* name) noexcept {
    static const auto real = next<int (*)(const char*)>("unsetenv");
    ++writes;
    return real(name);
}

extern "C" int putenv(char* text) noexcept {
    static const auto real = next<int (*)(char*)>("putenv");
    ++writes;
    return real(text);
}

namespace quorvane::motion::test {

uint64_t environmentWrites() {
    return writes.load();
}

}  // namespace quorvane::motion::test
