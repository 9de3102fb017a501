/*
 * Caches two environment checks in function-local statics, so later changes to the variables go
 * unseen.
 */
#include "layer/environment.h"

#include "common/env.h"

namespace kestrelune::layer {

bool depthTrackingEnabled() {
    static const bool enabled = envSetNonEmptyNotZero("KESTRELUNE_DEPTH");
    return enabled;
}

bool recordingRequested() {
    static const bool requested = envSetEvenEmpty("KESTRELUNE_RECORD");
    return requested;
}

}  // namespace kestrelune::layer
