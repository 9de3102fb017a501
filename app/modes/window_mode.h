// The settings window: opened on the default display, run until the user
// closes it or the display goes away.
#pragma once

namespace kestrelune::ui {

// Returns 0 when the window was closed or the X connection broke; throws
// std::exception on a fatal error (no display, no GPU), after releasing
// what it built, a pending edit saved.
int runWindowMode();

}  // namespace kestrelune::ui
