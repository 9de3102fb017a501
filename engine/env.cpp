/*
 * Reads environment variables as optional strings, so a set but empty variable still counts. It
 * also implements ScopedEnvOverride, which saves a variable's value on construction and restores
 * or removes it on destruction.
 */
#include "engine/env.h"

#include <cstdlib>
#include <utility>

namespace quorvane::motion {

std::optional<std::string> envValue(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

ScopedEnvOverride::ScopedEnvOverride(std::string name) : name_(std::move(name)) {
    if (name_.empty()) return;
    previous_ = envValue(name_.c_str());
    setenv(name_.c_str(), "1", 1);
}

ScopedEnvOverride::~ScopedEnvOverride() {
    if (name_.empty()) return;
    if (previous_)
        setenv(name_.c_str(), previous_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

}  // namespace quorvane::motion
