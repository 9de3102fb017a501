/*
 * Holds the usage text, with the version string joined in at compile time. printUsage prints that
 * text and gives the exit code 1 that every caller returns as it stands.
 */
#include "cli/usage.h"

#include <cstdio>

#include "common/version.h"

namespace kestrelune::cli {

const std::string& usageText() {
    // A function-local static, so the text is built on the first call and the same string is
    // returned afterwards.
    static const std::string text =
        "kestrelune-cli " KESTRELUNE_VERSION
        "\n"
        "\n"
        "Usage:\n"
        "  kestrelune-cli gpus                     List GPUs and what they support\n"
        "  kestrelune-cli profiles                 Show the config file and its profiles\n"
        "  kestrelune-cli layer [install|uninstall] Show or change the per-user layer install\n"
        "  kestrelune-cli hook list                List running programs that can be hooked\n"
        "  kestrelune-cli hook on PID [PROFILE]    Turn frame generation on in a running program\n"
        "  kestrelune-cli hook off PID             Turn it off again\n"
        "  kestrelune-cli hook focused [SECONDS]   Wait, then hook the focused (X11/XWayland) "
        "window\n"
        "  kestrelune-cli fgtest [OPTIONS]         Run frame generation on a synthetic scene and "
        "score it\n"
        "      -m N multiplier (2-8)   --flow F (0.25-1)   --perf   --size WxH   --frames N\n"
        "      --scene slide|pan|rotate|zoom|fast|fence|fade|edges|all\n"
        "      --gpu UUID   --out DIR (write PNGs)\n"
        "      --clip FILE  score on a recorded game clip (KESTRELUNE_RECORD=dir; repeatable); "
        "--even ignores its times\n"
        "  kestrelune-cli run [-p PROFILE] -- CMD  Run CMD with the layer enabled\n"
        "\n"
        "Steam launch options:  KESTRELUNE=1 %command%   (or KESTRELUNE=1 "
        "KESTRELUNE_PROFILE=\"Name\" %command%)\n"
        "Set KESTRELUNE_LOG=1 to print frame rates from the layer.\n";
    return text;
}

// Prints to standard output, not error, and returns a nonzero result. Callers such as hookOnOff
// and runLayerCommand return it straight as their exit code.
int printUsage() {
    std::fputs(usageText().c_str(), stdout);
    return 1;
}

}  // namespace kestrelune::cli
