// The frame generation engine's own device, one per process: building it is
// slow, so the layer keeps the last one and hands it out again while the
// same kind is asked for.
#pragma once

#include <memory>
#include <string>

#include "engine/device_options.h"

namespace quorvane::motion {
class Device;
}

namespace kestrelune::layer {

// Names what a device was built for; two requests share a device exactly
// when their keys are equal.
std::string engineCacheKey(const std::string& gpu, bool performance, bool dual, bool present);

// The options the cache builds a device with. `dual`: frames cross between
// two GPUs through host memory instead of shared fds; `present`: the device
// shows frames in a window itself.
quorvane::motion::DeviceOptions engineDeviceOptions(const std::string& gpu, bool performance,
                                                    bool dual, bool present);

// The cached engine device for these arguments, built (and logged) first
// when the cached one was built for others or none is cached. A replaced
// device lives on while a generator or context still holds it. Throws what
// the device's construction throws; the next call then builds anew.
std::shared_ptr<quorvane::motion::Device> engineDevice(const std::string& gpu, bool performance,
                                                       bool dual, bool present);

}  // namespace kestrelune::layer
