#include "app/modes/portable_refresh.h"

#include <string>

namespace kestrelune::ui {

bool layerCopyNeedsRefresh(const install::LayerInstallStatus& status,
                           const std::filesystem::path& userLibrary) {
    return status.installed && status.recordedLibrary == userLibrary.string() &&
           !status.library.empty() && !status.pointsHere;
}

void refreshPortableLayer() {
    if (!install::isPortableRun()) return;
    const install::LayerInstallStatus status = install::layerInstallStatus();
    if (!layerCopyNeedsRefresh(status, install::userLibraryPath())) return;
    // A failed refresh leaves the installation as it was; the app goes on.
    std::string ignored;
    (void)install::installLayer(status.alwaysOn, ignored);
}

}  // namespace kestrelune::ui
