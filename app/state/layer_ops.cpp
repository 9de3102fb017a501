/*
 * Builds the layer operations from the shared install routines; each lambda forwards its arguments
 * and result unchanged.
 */
#include "app/state/layer_ops.h"

namespace kestrelune::ui {

LayerOps programLayerOps() {
    return {
        [](bool alwaysOn, std::string& error) { return install::installLayer(alwaysOn, error); },
        [](std::string& error) { return install::uninstallLayer(error); },
        [] { return install::layerInstallStatus(); }};
}

}  // namespace kestrelune::ui
