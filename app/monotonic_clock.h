// The settings app's deadlines: monotonic-clock nanoseconds in signed 64 bits.
#pragma once

#include <chrono>
#include <cstdint>

namespace kestrelune::ui {

inline std::int64_t monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Milliseconds left until `deadlineNs`, never below 0.
inline int msUntil(std::int64_t deadlineNs) {
    const std::int64_t left = (deadlineNs - monotonicNs() + 999'999) / 1'000'000;
    if (left <= 0) return 0;
    return left < INT32_MAX ? static_cast<int>(left) : INT32_MAX;
}

}  // namespace kestrelune::ui
