// The layer's one monotonic clock (the steady clock, CLOCK_MONOTONIC): frame
// rate windows, pacing, hook polling and every bounded wait read it.
#pragma once

#include <cstdint>

namespace kestrelune::layer {

// Now in nanoseconds.
std::int64_t steadyClockNs();

// Now in seconds.
double steadySeconds();

}  // namespace kestrelune::layer
