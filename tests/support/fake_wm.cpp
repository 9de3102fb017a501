/*
 * Drives an X server directly through xcb so tests can play the window manager. The constructor
 * connects and finds the root of the screen the display selected. Every call that changes
 * something ends in a round trip, which throws once the connection has failed. The destructor
 * undoes the windows made here and the root's _NET_ACTIVE_WINDOW, so one FakeWm leaves none of
 * them behind for the next case.
 */
#include "tests/support/fake_wm.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace kestrelune::test {

namespace {

xcb_atom_t internIn(xcb_connection_t* c, const std::string& name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr);
    // A null reply means the request failed or the connection broke; the atom's name goes into the
    // message.
    if (!reply) throw std::runtime_error("cannot intern atom " + name);
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

xcb_window_t newWindow(xcb_connection_t* c, xcb_window_t root, uint8_t depth,
                       xcb_visualid_t visual) {
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, depth, window, root, 0, 0, 64, 64, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      visual, 0, nullptr);
    xcb_map_window(c, window);
    return window;
}

void checkedSync(xcb_connection_t* c) {
    // GetInputFocus has a reply, so waiting for it forces a round trip: every earlier request has
    // been handled by then. The reply itself is discarded.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (xcb_connection_has_error(c)) throw std::runtime_error("X connection failed");
}

}  // namespace

FakeWm::FakeWm() {
    int screen = 0;
    connection_ = xcb_connect(nullptr, &screen);
    if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        throw std::runtime_error("cannot connect to the X server");
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // Advances to the screen number the display name selected, stopping early if the server lists
    // fewer screens.
    for (int i = 0; i < screen && it.rem; ++i)
        xcb_screen_next(&it);
    root_ = it.data->root;
    activeWindowAtom_ = atom("_NET_ACTIVE_WINDOW");
}

FakeWm::~FakeWm() {
    for (xcb_window_t w : windows_)
        xcb_destroy_window(connection_, w);
    // Clears the active window so a later FakeWm on the same server does not find one left by this
    // one; the round trip below lets these requests reach the server before disconnecting.
    xcb_delete_property(connection_, root_, activeWindowAtom_);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    xcb_disconnect(connection_);
}

xcb_atom_t FakeWm::atom(const std::string& name) {
    return internIn(connection_, name);
}

xcb_window_t FakeWm::createWindow() {
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // Depth and visual are taken from the screen whose root this connection uses.
    while (it.rem && it.data->root != root_)
        xcb_screen_next(&it);
    const xcb_window_t w = newWindow(connection_, root_, it.data->root_depth, it.data->root_visual);
    windows_.push_back(w);
    checkedSync(connection_);
    return w;
}

void FakeWm::setActiveWindow(xcb_window_t window) {
    setProperty(root_, "_NET_ACTIVE_WINDOW", "WINDOW", 32,
                std::string(reinterpret_cast<const char*>(&window), sizeof window));
}

void FakeWm::setProperty(xcb_window_t window, const std::string& name, const std::string& type,
                         int format, const std::string& bytes) {
    // Counts items in units of the format: 4 bytes at format 32 give 1 item, and 5 bytes at format
    // 8 give 5.
    const uint32_t items = static_cast<uint32_t>(bytes.size() / static_cast<size_t>(format / 8));
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom(name), atom(type),
                        static_cast<uint8_t>(format), items, bytes.data());
    checkedSync(connection_);
}

void FakeWm::setCardinal(xcb_window_t window, const std::string& name, uint32_t value) {
    setProperty(window, name, "CARDINAL", 32,
                std::string(reinterpret_cast<const char*>(&value), sizeof value));
}

void FakeWm::removeProperty(xcb_window_t window, const std::string& name) {
    xcb_delete_property(connection_, window, atom(name));
    checkedSync(connection_);
}

void FakeWm::sync() {
    checkedSync(connection_);
}

}  // namespace kestrelune::test
