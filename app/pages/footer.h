// The footer band: where the configuration file is and how the last save went.
#pragma once

#include <string>

namespace kestrelune::ui {

struct FooterTexts {
    std::string left;   // "Config: " and the path
    std::string right;  // the save result, or empty
    bool rightIsError = false;
};

FooterTexts footerTexts(const std::string& configPath, const std::string& configError,
                        bool lastSaveOk);

// Draws over the bottom of the current window without taking layout space.
void drawConfigStatus(const FooterTexts& texts);

}  // namespace kestrelune::ui
