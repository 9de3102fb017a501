// How environment variables are read, one function per rule, so that every
// variable of a kind counts the same way wherever it is read. Header-only:
// the engine uses it without linking the shared library.
#pragma once

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace kestrelune {

// Present at all, whatever the value, even empty (switches such as
// QUORVANE_MOTION_COMPAT).
inline bool envSetEvenEmpty(const char* name) {
    return std::getenv(name) != nullptr;
}

// The value of a variable that counts when present at all, even empty
// (QUORVANE_MOTION_SKIP: an empty value skips every pass).
inline std::optional<std::string> envValueEvenEmpty(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// A variable that carries a value counts only when it is set and non-empty;
// returns the value or nullptr.
inline const char* nonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// Set, non-empty and not exactly "0" ("00" counts as set): KESTRELUNE_LOG,
// KESTRELUNE_DEPTH.
inline bool envSetNonEmptyNotZero(const char* name) {
    const char* value = nonEmptyEnv(name);
    return value && std::strcmp(value, "0") != 0;
}

// Set to exactly "1" (the layer's activation variable KESTRELUNE).
inline bool envIsOne(const char* name) {
    const char* value = std::getenv(name);
    return value && std::strcmp(value, "1") == 0;
}

// Sets a variable to "1" for the life of the object, then restores the value
// it had or removes it again. An empty name touches nothing.
class ScopedEnvOverride {
public:
    explicit ScopedEnvOverride(std::string name) : name_(std::move(name)) {
        if (name_.empty()) return;
        previous_ = envValueEvenEmpty(name_.c_str());
        setenv(name_.c_str(), "1", 1);
    }
    ~ScopedEnvOverride() {
        if (name_.empty()) return;
        if (previous_)
            setenv(name_.c_str(), previous_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnvOverride(const ScopedEnvOverride&) = delete;
    ScopedEnvOverride& operator=(const ScopedEnvOverride&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace kestrelune
