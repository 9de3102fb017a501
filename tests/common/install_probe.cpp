// The per-user install as a program copied somewhere else sees it: tests lay
// out directories around a copy of this program to check where it looks for
// the layer library. Prints the outcome and the install status as lines.
#include <cstdio>
#include <string>

#include "common/layer_install.h"

namespace install = kestrelune::install;

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "status";
    std::string error;
    bool ok = true;
    if (command == "install")
        ok = install::installLayer(argc > 2 && std::string(argv[2]) == "click", error);
    else if (command == "uninstall")
        ok = install::uninstallLayer(error);
    if (!ok) std::printf("error %s\n", error.c_str());

    const install::LayerInstallStatus s = install::layerInstallStatus();
    std::printf("library %s\n", s.library.c_str());
    std::printf("manifest %s\n", s.manifest.c_str());
    std::printf("installed %d\n", s.installed);
    std::printf("system %d\n", s.systemManifest);
    std::printf("pointsHere %d\n", s.pointsHere);
    std::printf("recorded %s\n", s.recordedLibrary.c_str());
    std::printf("alwaysOn %d\n", s.alwaysOn);
    return ok ? 0 : 1;
}
