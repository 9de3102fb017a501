// The clock the present hook measures its frame-rate windows with. Tests put
// their own in, so a window of any length closes without waiting for it.
#pragma once

#include <cstdint>

namespace kestrelune::layer {

// Nanoseconds of a monotonic clock.
using PresentClock = std::int64_t (*)();

// Replaces the hook's clock; null gives it the steady clock back.
void setPresentClock(PresentClock clock);

}  // namespace kestrelune::layer
