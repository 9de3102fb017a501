// kestrelune: the settings program. One executable serves several uses,
// chosen from the command line and the environment.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/modes/app_mode.h"
#include "app/modes/no_window_modes.h"
#include "app/modes/portable_refresh.h"
#include "app/modes/screenshot_mode.h"
#include "app/modes/window_mode.h"
#include "common/env.h"

int main(int argc, char** argv) {
    using kestrelune::ui::AppMode;
    const AppMode mode = kestrelune::ui::chooseMode(argc, argv);
    // The tool decides for itself whether the layer may load into it.
    if (mode == AppMode::Cli) return kestrelune::ui::runCliMode(argc, argv);

    // Vulkan instances this program makes must never load the layer.
    ::setenv("DISABLE_KESTRELUNE", "1", 1);
    if (mode == AppMode::Probe) return kestrelune::ui::runProbeMode();
    if (mode == AppMode::Fullscreen) return kestrelune::ui::runFullscreenMode(argv[2], argv[3]);

    kestrelune::ui::refreshPortableLayer();
    try {
        if (const char* directory = kestrelune::nonEmptyEnv("KESTRELUNE_SCREENSHOT")) {
            kestrelune::ui::runScreenshotMode(directory, std::getenv("KESTRELUNE_SCREENSHOT_SIZE"));
            return 0;
        }
        return kestrelune::ui::runWindowMode();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrelune: %s\n", e.what());
        return 1;
    }
}
