// The footer band: where the configuration file is and how the last save went,
// or why the last hook command could not be sent.
#pragma once

#include <string>

namespace kestrelune::ui {

struct FooterTexts {
    std::string left;   // "Config: " and the path
    std::string right;  // the save result, or empty
    bool rightIsError = false;
};

// The right side shows, in this order of precedence: a hook command that
// could not be sent (the newest news), a failed save, the app's last notice
// (`note`, for example a link that could not be opened), then "Saved" after
// a save.
FooterTexts footerTexts(const std::string& configPath, const std::string& configError,
                        bool lastSaveOk, const std::string& note = {}, bool noteIsError = false,
                        const std::string& hookError = {});

// Draws over the bottom of the current window without taking layout space.
void drawConfigStatus(const FooterTexts& texts);

}  // namespace kestrelune::ui
