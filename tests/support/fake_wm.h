// A window-manager stand-in for tests on Xvfb, which has none: it creates
// windows, publishes the active window and sets or removes window
// properties, each as a test case needs.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrelune::test {

class FakeWm {
public:
    // Connects to $DISPLAY (start XServer::shared() first); throws when it cannot.
    FakeWm();
    ~FakeWm();
    FakeWm(const FakeWm&) = delete;
    FakeWm& operator=(const FakeWm&) = delete;

    xcb_connection_t* connection() const { return connection_; }
    xcb_window_t root() const { return root_; }
    xcb_atom_t atom(const std::string& name);

    // A mapped 64x64 top-level window owned by this connection.
    xcb_window_t createWindow();

    // _NET_ACTIVE_WINDOW on the root window (type WINDOW).
    void setActiveWindow(xcb_window_t window);

    // Replaces a property with raw bytes of the given type and format (8, 16
    // or 32 bits per item; bytes.size() must be a multiple of format / 8).
    void setProperty(xcb_window_t window, const std::string& name, const std::string& type,
                     int format, const std::string& bytes);
    void setString(xcb_window_t window, const std::string& name, const std::string& type,
                   const std::string& text) {
        setProperty(window, name, type, 8, text);
    }
    void setCardinal(xcb_window_t window, const std::string& name, uint32_t value);
    void removeProperty(xcb_window_t window, const std::string& name);

    // Waits until the server has handled every request sent so far.
    void sync();

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t activeWindowAtom_ = 0;
    std::vector<xcb_window_t> windows_;
};

}  // namespace kestrelune::test
