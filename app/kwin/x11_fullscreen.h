// Switching a process's windows to or from fullscreen through the window
// manager's EWMH interface, for desktops without KWin scripting.
#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kestrelune::ui {

// The _NET_WM_STATE request for one client window: add (on) or remove the
// fullscreen state, from a normal application.
xcb_client_message_event_t fullscreenRequest(xcb_window_t window, xcb_atom_t wmState,
                                             xcb_atom_t fullscreenState, bool on);

// Sends that request for every window of _NET_CLIENT_LIST whose owner is
// `pid` (its _NET_WM_PID, else what the X server knows) and returns how many
// there were. A pid below 1 names no process and does nothing (0 windows);
// an unreachable X server does nothing and gives none.
std::optional<std::size_t> setFullscreenX11(std::int32_t pid, bool on);

}  // namespace kestrelune::ui
