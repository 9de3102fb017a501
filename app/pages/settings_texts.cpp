/*
 * Turns one layer install status into what the Settings page shows for it: a badge with its level,
 * the hint lines beneath it, and the install button's label and state.
 */
#include "app/pages/settings_texts.h"

#include "app/ui/path_text.h"

namespace kestrelune::ui {

InstallBadge installBadge(const install::LayerInstallStatus& layer) {
    // The cases are checked in order, so the system-wide badge shows only when no per-user install
    // was found.
    if (layer.installed && layer.pointsHere) return {"Installed", 0};
    if (layer.installed) return {"Installed from another copy", 1};
    if (layer.systemManifest) return {"Installed system-wide", 0};
    return {"Not installed", 1};
}

std::string installHint(const install::LayerInstallStatus& layer) {
    std::string text = "Manifest: " + tildePath(layer.manifest.string());
    if (layer.installed && !layer.recordedLibrary.empty())
        text += "\nLibrary: " + tildePath(layer.recordedLibrary);
    if (layer.library.empty())
        text += "\nThis copy's layer library was not found next to the app.";
    else if (!layer.pointsHere)
        text += "\nThis copy: " + tildePath(layer.library.string());
    return text;
}

InstallButton installButton(const install::LayerInstallStatus& layer) {
    // The button is enabled only when this copy's library was found and the install does not
    // already point here.
    return {layer.installed && !layer.pointsHere ? "Switch to this copy" : "Install",
            !layer.library.empty() && !layer.pointsHere};
}

}  // namespace kestrelune::ui
