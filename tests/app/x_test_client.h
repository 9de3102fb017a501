// Another X client beside the settings window, as tests need one: it finds
// the app's window, reads its properties and pixels, asks it to close, and
// plays the other side of the clipboard.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrelune::test {

class XTestClient {
public:
    // Connects to $DISPLAY; throws when it cannot.
    XTestClient();
    ~XTestClient();
    XTestClient(const XTestClient&) = delete;
    XTestClient& operator=(const XTestClient&) = delete;

    xcb_connection_t* connection() const { return connection_; }
    xcb_window_t root() const { return root_; }
    xcb_window_t window() const { return window_; }  // an unmapped window of its own
    xcb_atom_t atom(const std::string& name);

    // The top-level window whose _NET_WM_PID is `pid`, polled up to `ms`; 0 if none.
    xcb_window_t findWindowOfPid(int pid, int ms);
    bool isViewable(xcb_window_t window);

    // A property as its type and raw bytes (32-bit items in host order).
    struct Property {
        xcb_atom_t type = 0;
        int format = 0;
        std::string bytes;
        std::vector<std::uint32_t> values() const;
    };
    Property property(xcb_window_t window, xcb_atom_t name);

    // The window's pixels as RGBA rows from the top.
    std::vector<std::uint8_t> capture(xcb_window_t window, int& width, int& height);

    // WM_DELETE_WINDOW, as a window manager sends it.
    void askToClose(xcb_window_t window);
    void sendClientMessage(xcb_window_t window, xcb_atom_t type, xcb_atom_t datum);

    // Asks the CLIPBOARD owner for `target` into `property` (None for an old
    // client's request) and waits up to `ms` for the answer. Returns false
    // without a SelectionNotify; `answered` is the property it names.
    bool convertClipboard(xcb_atom_t target, xcb_atom_t property, xcb_atom_t& answered,
                          Property& value, int ms = 2000);

    // Takes CLIPBOARD; serve() then answers requests for UTF8_STRING with
    // `text` until `ms` have passed.
    void ownClipboard();
    void serveClipboard(const std::string& text, int ms);

    void flush() { xcb_flush(connection_); }

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_window_t window_ = 0;
};

}  // namespace kestrelune::test
