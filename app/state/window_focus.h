// Whether the app's own window holds the input focus, from the window record.
#pragma once

namespace kestrelune::ui {

struct Platform;

// False without a window record.
bool windowHasFocus(const Platform* platform);

}  // namespace kestrelune::ui
