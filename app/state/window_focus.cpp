/*
 * Reports the window record's focus flag, treating a null record as unfocused.
 */
#include "app/state/window_focus.h"

#include "app/platform/platform.h"

namespace kestrelune::ui {

bool windowHasFocus(const Platform* platform) {
    return platform && platform->focused;
}

}  // namespace kestrelune::ui
