// The layer's environment settings that are read once per load of the
// library; the rules by which variables count are in common/env.h.
#pragma once

namespace kestrelune::layer {

// KESTRELUNE_DEPTH read once per load of the library: the command table and
// the depth tracking share this one answer, so they always agree.
bool depthTrackingEnabled();

// KESTRELUNE_RECORD present (any value, even empty), read once per load so
// the present path never scans the environment.
bool recordingRequested();

}  // namespace kestrelune::layer
