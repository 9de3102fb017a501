// Readable test output for the window's input events.
#pragma once

#include <ostream>

#include "app/platform/input_events.h"

namespace kestrelune::ui {

inline std::ostream& operator<<(std::ostream& out, const InputEvent& e) {
    return out << "{kind " << static_cast<int>(e.kind) << " code " << e.code << " down " << e.down
               << " at " << e.x << "," << e.y << " \"" << e.text << "\"}";
}

}  // namespace kestrelune::ui
