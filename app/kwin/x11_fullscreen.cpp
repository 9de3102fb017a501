/*
 * Switches a process's windows to or from fullscreen over a fresh XCB connection. It walks the
 * root window's _NET_CLIENT_LIST, matches each window's owner pid and sends the window manager one
 * _NET_WM_STATE client message per match. The connection is opened and closed within each call, so
 * calls share nothing.
 */
#include "app/kwin/x11_fullscreen.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/x11_focus.h"

namespace kestrelune::ui {

namespace {

// The action words of a _NET_WM_STATE request and the source indication, as EWMH defines them;
// source 1 means a normal application.
constexpr std::uint32_t kStateRemove = 0;
constexpr std::uint32_t kStateAdd = 1;
constexpr std::uint32_t kSourceApplication = 1;

// Reads four bytes at `offset` in the host's byte order; callers make sure four bytes are there.
std::uint32_t wordAt(const std::string& bytes, std::size_t offset) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes.data() + offset, sizeof word);
    return word;
}

// The window's _NET_WM_PID when it is set and positive, else the pid the X server's resource
// extension reports for the window's client.
std::int32_t windowPid(xcb_connection_t* c, xcb_window_t window, xcb_atom_t pidAtom) {
    const std::string pid = focus::windowProperty(c, window, pidAtom, XCB_ATOM_CARDINAL);
    if (pid.size() >= 4) {
        const auto value = static_cast<std::int32_t>(wordAt(pid, 0));
        if (value > 0) return value;
    }
    return focus::windowPidFromXRes(c, window);
}

}  // namespace

xcb_client_message_event_t fullscreenRequest(xcb_window_t window, xcb_atom_t wmState,
                                             xcb_atom_t fullscreenState, bool on) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.sequence = 0;
    event.window = window;
    event.type = wmState;
    event.data.data32[0] = on ? kStateAdd : kStateRemove;
    event.data.data32[1] = fullscreenState;
    event.data.data32[2] = 0;
    event.data.data32[3] = kSourceApplication;
    event.data.data32[4] = 0;
    return event;
}

std::optional<std::size_t> setFullscreenX11(std::int32_t pid, bool on) {
    // Windows whose owner cannot be found read as pid 0: such a pid must
    // never be a target.
    if (pid < 1) return 0;
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return std::nullopt;
    }
    std::size_t sent = 0;
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Steps to the screen the display name chose; a number past the last screen leaves rem at 0,
    // and nothing is sent.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (screens.rem && screenNumber >= 0) {
        const xcb_window_t root = screens.data->root;
        const std::string clients = focus::windowProperty(
            c, root, focus::internAtom(c, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
        const xcb_atom_t wmState = focus::internAtom(c, "_NET_WM_STATE");
        const xcb_atom_t fullscreenState = focus::internAtom(c, "_NET_WM_STATE_FULLSCREEN");
        const xcb_atom_t pidAtom = focus::internAtom(c, "_NET_WM_PID");
        // The property is a list of 32-bit window ids; a trailing partial word is skipped.
        for (std::size_t at = 0; at + 4 <= clients.size(); at += 4) {
            const xcb_window_t window = wordAt(clients, at);
            if (windowPid(c, window, pidAtom) != pid) continue;
            const xcb_client_message_event_t event =
                fullscreenRequest(window, wmState, fullscreenState, on);
            // Sent to the root with the substructure masks, so the window manager, not the client,
            // gets the request; `sent` counts requests, not windows the manager really changed.
            xcb_send_event(
                c, 0, root,
                XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                reinterpret_cast<const char*>(&event));
            ++sent;
        }
    }
    // A round trip, so the server has handled every request before the
    // connection goes away with the process.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    return sent;
}

}  // namespace kestrelune::ui
