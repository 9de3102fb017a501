#include "layer/environment.h"

#include <cstdlib>
#include <cstring>

#include "common/env.h"

namespace kestrelune::layer {

bool envFlagSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value && std::strcmp(value, "0") != 0;
}

bool envIsOne(const char* name) {
    const char* value = std::getenv(name);
    return value && std::strcmp(value, "1") == 0;
}

std::optional<std::string> envValue(const char* name) {
    const char* value = nonEmptyEnv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

bool depthTrackingEnabled() {
    static const bool enabled = envFlagSet("KESTRELUNE_DEPTH");
    return enabled;
}

}  // namespace kestrelune::layer
