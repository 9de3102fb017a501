// What the user asked for on a page in one frame. The pages only draw and
// report; the app state carries the requests out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrelune::ui {

struct HookToggle {
    std::int32_t pid = 0;
    bool active = false;  // the new state asked for
};

struct HomeActions {
    std::optional<std::string> hookProfile;
    std::optional<std::int32_t> hookDelay;  // as typed, not yet clamped
    bool startPressed = false;
    bool setUpClickToHook = false;  // the hero card's button: click mode, then install
    bool installLayer = false;      // the tile's button: install for the current mode
    std::optional<HookToggle> toggle;
};

struct GamesActions {
    std::optional<std::int32_t> select;
    bool addGame = false;
    bool duplicate = false;
    bool remove = false;
    bool commitEditor = false;
    bool profileChanged = false;  // a control changed the edited profile
};

struct NewGameActions {
    std::optional<std::string> picked;  // a list entry
    bool add = false;
};

struct SettingsActions {
    std::optional<std::int32_t> hookMode;
    bool install = false;
    bool uninstall = false;
    std::optional<std::string> open;  // a folder or a web address
};

}  // namespace kestrelune::ui
