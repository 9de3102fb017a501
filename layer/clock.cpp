/*
 * Reads the monotonic steady clock, as integer nanoseconds for capture times and delays or as
 * fractional seconds.
 */
#include "layer/clock.h"

#include <chrono>

namespace kestrelune::layer {

std::int64_t steadyClockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace kestrelune::layer
