/*
 * Asks the X server which window has focus and who owns it, over a new xcb connection for each
 * call. focusedX11Window reads _NET_ACTIVE_WINDOW from the chosen screen's root window. It then
 * reads that window's title, WM_CLASS and owning pid, preferring the XRes extension's client pid
 * over _NET_WM_PID. Every reply and the connection are freed through unique_ptr deleters. Each
 * failure returns nothing and leaves a message in error.
 */
#include "common/x11_focus.h"

#include <xcb/res.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace kestrelune::focus {

namespace {

// xcb hands out malloc'ed replies; every one of them goes through this.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// xcb_connect returns an object even on failure, and that one must be
// disconnected too.
struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

// The default display, or nothing with `error` set.
Connection connectOrSay(int* screenNumber, std::string& error) {
    Connection connection(xcb_connect(nullptr, screenNumber));
    if (!connection || xcb_connection_has_error(connection.get())) {
        error = "no X server";
        return nullptr;
    }
    return connection;
}

// Copies the first 32-bit value in host byte order; callers first check that the string holds at
// least 4 bytes.
uint32_t firstWord(const std::string& bytes) {
    uint32_t word = 0;
    std::memcpy(&word, bytes.data(), sizeof word);
    return word;
}

}  // namespace

xcb_atom_t internAtom(xcb_connection_t* connection, const std::string& name) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.data()),
        nullptr));
    // A failed request gives XCB_ATOM_NONE.
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::string windowProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                           xcb_atom_t type) {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, 4096), nullptr));
    // A property of another type counts as missing, so a title stored as STRING is not returned
    // when UTF8_STRING is asked for.
    if (!reply || reply->type != type) return {};
    const int length = xcb_get_property_value_length(reply.get());
    if (length <= 0) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<size_t>(length));
}

int32_t windowPidFromXRes(xcb_connection_t* connection, xcb_window_t window) {
    // A request to an extension the server lacks would shut the connection.
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(connection, &xcb_res_id);
    if (!ext || !ext->present) return 0;
    // One spec: the client that owns this window, asking only for its local pid.
    xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    Reply<xcb_res_query_client_ids_reply_t> reply(xcb_res_query_client_ids_reply(
        connection, xcb_res_query_client_ids(connection, 1, &spec), nullptr));
    if (!reply) return 0;
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem;
         xcb_res_client_id_value_next(&it)) {
        if (!(it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID)) continue;
        // An id that carries no value is passed over.
        if (xcb_res_client_id_value_value_length(it.data) < 1) continue;
        return static_cast<int32_t>(*xcb_res_client_id_value_value(it.data));
    }
    return 0;
}

std::string classFromWmClass(const std::string& raw) {
    const size_t zero = raw.find('\0');
    // WM_CLASS holds an instance name, a NUL, then a class name, so "game NUL Game NUL" gives
    // "Game". Text with no NUL is kept whole.
    std::string cls = zero == std::string::npos ? raw : raw.substr(zero + 1);
    while (!cls.empty() && cls.back() == '\0')
        cls.pop_back();
    return cls;
}

bool x11ServerReachable(std::string& error) {
    // The connection closes as soon as the temporary is destroyed.
    return connectOrSay(nullptr, error) != nullptr;
}

std::optional<FocusedWindow> focusedX11Window(std::string& error) {
    int screenNumber = 0;
    Connection connection = connectOrSay(&screenNumber, error);
    xcb_connection_t* c = connection.get();
    if (!c) return std::nullopt;

    auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Steps to the screen that xcb_connect reported. A number past the last screen, or a negative
    // one, is an error.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem || screenNumber < 0) {
        error = "no X screen";
        return std::nullopt;
    }

    const std::string active =
        windowProperty(c, screens.data->root, internAtom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    // Fewer than 4 bytes holds no window id.
    if (active.size() < 4) {
        error = "the window manager does not report an active X11 window";
        return std::nullopt;
    }
    const xcb_window_t window = firstWord(active);
    if (window == XCB_WINDOW_NONE) {
        error = "no X11 window has focus (a Wayland window may be active)";
        return std::nullopt;
    }

    FocusedWindow result;
    result.via = "x11";
    result.title =
        windowProperty(c, window, internAtom(c, "_NET_WM_NAME"), internAtom(c, "UTF8_STRING"));
    // Falls back to WM_NAME as STRING when _NET_WM_NAME is missing or empty.
    if (result.title.empty())
        result.title = windowProperty(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
    result.windowClass =
        classFromWmClass(windowProperty(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING));

    // The server's own record of the owner first: _NET_WM_PID is written by
    // the window's owner and can name any process.
    result.pid = windowPidFromXRes(c, window);
    // Used when XRes is missing or reports no pid.
    if (result.pid < 1) {
        const std::string pid =
            windowProperty(c, window, internAtom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL);
        // The first CARDINAL of _NET_WM_PID, read only when at least 4 bytes came back.
        if (pid.size() >= 4) result.pid = static_cast<int32_t>(firstWord(pid));
    }
    if (result.pid < 1) {
        error = "cannot tell which process owns the focused window \"" + result.title + "\"";
        return std::nullopt;
    }
    return result;
}

}  // namespace kestrelune::focus
