// The Home page: click to hook, the running games, the status tiles and how
// it all works.
#pragma once

#include "app/pages/page_actions.h"

namespace kestrelune::ui {

struct AppState;

// Draws the page from the cursor position; changes nothing in `state`.
HomeActions drawHomePage(const AppState& state);

}  // namespace kestrelune::ui
