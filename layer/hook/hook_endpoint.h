// This process as an endpoint that the settings app and the tool switch on
// and off: reading its hook command, applying a profile and writing its
// status file. Every function here runs with the settings mutex held by the
// caller and works on settings().
#pragma once

#include <cstdint>
#include <string>

namespace kestrelune::layer {

// At most every 250 ms, reads this process's command file; a command with a
// new sequence number hooks (applying its profile) or unhooks. True when it
// changed the activation or re-applied a profile; the caller then makes the
// game rebuild its swapchains, and settings().generation has moved on.
bool pollHookCommand();
// The same at `nowNs` on the monotonic clock.
bool pollHookCommand(std::int64_t nowNs);

// Writes this process's status file with the two frame rates and marks it
// for removal at exit. Failures leave the previous file in place.
void writeStatusFile(double fps, double outputFps);

}  // namespace kestrelune::layer
