/*
 * Handles the layer subcommand. With no word it prints the install status; with install or
 * uninstall it changes the per-user install and then prints the status again so the result shows.
 * Any other word gets the usage text. A failed install or uninstall prints its error and returns
 * 1.
 */
#include "cli/layer_command.h"

#include <cstdio>

#include "cli/usage.h"
#include "common/config_file.h"
#include "common/text_format.h"

namespace kestrelune::cli {

namespace {

// The hook-mode value in the configuration that means click to hook.
constexpr int kClickToHook = 0;

int printStatus() {
    std::fputs(installStatusReport(install::layerInstallStatus()).c_str(), stdout);
    return 0;
}

int fail(const std::string& error) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
}

}  // namespace

std::string installStatusReport(const install::LayerInstallStatus& s) {
    std::string out =
        formatText("library   %s\n",
                   s.library.empty() ? "(not found next to this program)" : s.library.c_str());
    out += formatText("manifest  %s\n", s.manifest.c_str());
    // Installed takes three forms: not installed, installed for this library, or installed with a
    // manifest that records another library's path.
    if (!s.installed)
        out += "installed no\n";
    else if (s.pointsHere)
        out += "installed yes\n";
    else
        out += "installed yes (points to " + s.recordedLibrary + ")\n";
    if (s.systemManifest) out += "system    a system-wide manifest is also installed\n";
    return out;
}

int runLayerCommand(const std::optional<std::string>& subcommand) {
    if (!subcommand) return printStatus();
    std::string error;
    if (*subcommand == "install") {
        // The hook mode is the one the load kept: click to hook when the file
        // is missing or unreadable, so a broken file never blocks an install.
        std::string ignored;
        const config::Config cfg = config::loadConfig(config::configPath(), ignored);
        if (!install::installLayer(cfg.hookMode == kClickToHook, error)) return fail(error);
        return printStatus();
    }
    if (*subcommand == "uninstall") {
        if (!install::uninstallLayer(error)) return fail(error);
        return printStatus();
    }
    return printUsage();
}

}  // namespace kestrelune::cli
