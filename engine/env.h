// The engine's environment variables count when present at all, even empty.
#pragma once

#include <optional>
#include <string>

namespace quorvane::motion {

std::optional<std::string> envValue(const char* name);

inline bool envPresent(const char* name) {
    return envValue(name).has_value();
}

// Sets a variable to "1" for the life of the object, then restores the value
// it had or removes it again. An empty name touches nothing.
class ScopedEnvOverride {
public:
    explicit ScopedEnvOverride(std::string name);
    ~ScopedEnvOverride();
    ScopedEnvOverride(const ScopedEnvOverride&) = delete;
    ScopedEnvOverride& operator=(const ScopedEnvOverride&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace quorvane::motion
