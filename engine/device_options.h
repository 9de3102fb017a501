#pragma once

#include <string>

namespace quorvane::motion {

struct DeviceOptions {
    // Device UUID as 32 lower-case hexadecimal digits; empty: the first
    // suitable GPU (never a CPU implementation).
    std::string gpu;
    bool performance = false;     // coarser flow field
    bool needExternalFd = false;  // frames shared with the game's device by fd
    bool needHostMemory = false;  // frames exchanged through host memory
    bool present = false;         // the device shows frames in a window itself
    // Variable that keeps the frame generation layer out of the engine's own
    // instance while it is created; empty: the environment is never written.
    // Inside a game other threads may read it at any moment, so the layer
    // leaves this empty and recognises the engine's instance instead.
    std::string disableLayerEnv;
};

}  // namespace quorvane::motion
