// Which X11 window the user has just clicked and which process owns it, as
// the window manager and the X server tell. Used for click to hook when the
// desktop offers nothing better, and by the tool's `hook focused`.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>

namespace kestrelune::focus {

struct FocusedWindow {
    int32_t pid = 0;  // below 1: no owner found
    std::string title;
    std::string windowClass;
    std::string via;  // "x11" here; the app's KWin probe says "kwin"
};

// Opens its own connection to the default display and closes it again, so it
// can be called as often as the caller likes. Nothing, with `error` set,
// when there is no server, no active window or no owner for it.
std::optional<FocusedWindow> focusedX11Window(std::string& error);

// Whether the default display accepts a connection (closed again at once);
// when not, `error` holds the text focusedX11Window would give.
bool x11ServerReachable(std::string& error);

// Interns `name`, creating the atom when needed; 0 without a reply.
xcb_atom_t internAtom(xcb_connection_t* connection, const std::string& name);

// The raw bytes of a property (at most 16384); empty when it is missing,
// empty or of another type than `type`.
std::string windowProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                           xcb_atom_t type);

// The owner's pid as the X server knows it (X Resource extension); 0 when
// the server cannot tell, for example for a remote client.
int32_t windowPidFromXRes(xcb_connection_t* connection, xcb_window_t window);

// The class part of a raw WM_CLASS value ("instance\0class\0").
std::string classFromWmClass(const std::string& raw);

}  // namespace kestrelune::focus
