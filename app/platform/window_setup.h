// Opening the settings window: the display, the window with its
// properties and icon, the keyboard and the cursors.
#pragma once

namespace kestrelune::ui {

struct Platform;

// Connects to the default display and creates the window, unmapped, at the
// scale that Xft.dpi asks for. Throws std::runtime_error "can't open the
// display" without an X server.
void openWindow(Platform& platform);

void mapWindow(Platform& platform);

// Shows the library's mouse cursor `cursor` (-1: the library draws its own)
// on the window, asking the server only when it changes.
void showCursor(Platform& platform, int cursor);

}  // namespace kestrelune::ui
