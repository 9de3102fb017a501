// What one fullscreen switch did, for the --fullscreen mode to report.
#pragma once

#include <cstddef>

namespace kestrelune::ui {

struct FullscreenSwitch {
    enum class Way {
        Kwin,     // KWin ran the script; which windows it changed only KWin knows
        X11,      // the window manager was asked for `windows` windows of the pid
        Nothing,  // neither KWin nor an X display could be reached
    };
    Way way = Way::Nothing;
    std::size_t windows = 0;
};

}  // namespace kestrelune::ui
