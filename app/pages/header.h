// The header band: the product title, the page navigation and the engine
// badge with the version.
#pragma once

#include <optional>

namespace kestrelune::ui {

// Draws the header at the top of the current window and leaves the cursor
// at the window's left edge right under the band. Returns the page whose
// navigation entry was clicked.
std::optional<int> drawHeader(int currentPage);

}  // namespace kestrelune::ui
