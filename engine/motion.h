// The motion engine's public interface: what the test bench and the layer
// use. Code that needs the engine's internals includes their own headers.
#pragma once

#include "engine/context.h"
#include "engine/context_types.h"
#include "engine/device.h"
#include "engine/device_options.h"
#include "engine/frame_protocol.h"
#include "engine/vulkan_error.h"
