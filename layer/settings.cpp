#include "layer/settings.h"

namespace kestrelune::layer {

LayerSettings& settings() {
    // Never freed: exit handlers and game threads may still read it.
    static auto* block = new LayerSettings;
    return *block;
}

}  // namespace kestrelune::layer
