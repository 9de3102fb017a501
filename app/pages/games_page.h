// The Games page with its New game dialog: the profile list, the editor of
// the selected profile, and the dialog that adds a game profile.
#pragma once

#include "app/pages/page_actions.h"

namespace kestrelune::ui {

struct AppState;

// Draws the page from the cursor position. Its controls change the selected
// profile's values in place and type into the editor's text buffers; every
// other request is returned.
GamesActions drawGamesPage(AppState& state);

// Draws the dialog when open; opens it when the state asks for that. Types
// into the dialog's text buffers; picks and Add are returned.
NewGameActions drawNewGameDialog(AppState& state);

}  // namespace kestrelune::ui
