// Whether the engine may hide the frame generation layer from its own
// instance through an environment variable (DeviceOptions::disableLayerEnv).
// Only programs of our own allow it: inside a game's process other threads
// may read the environment at any moment, so the layer never links the
// writer, and a device asked to write there is refused.
#pragma once

#include <memory>
#include <string>

namespace quorvane::motion {

// Lets devices built later in this process set the variable while they
// create their instance. Call before the first such device.
void allowEnvironmentWrites();

namespace detail {
// Sets the variable until the returned holder goes; null until allowed.
extern std::shared_ptr<void> (*hideLayerFromInstance)(const std::string& variable);
}  // namespace detail

}  // namespace quorvane::motion
